#pragma once
// Checks on the page document before it is embedded, so that a page that
// would break at run time breaks the build instead: every local script, style
// sheet, icon and image it names is among the embedded files; it has one
// Content-Security-Policy meta element; and it holds no inline script, which
// the policy would block. The meta element's content is set to the program's
// page policy, so the document can never disagree with the configuration.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::embed {

struct PageCheck {
    std::vector<std::string> problems;  // one message per problem; empty when the document passes
    std::string html;                   // the document to embed
    std::string replaced_policy;        // the policy the document held, when it was replaced
};

// Checks the document; a policy meta element whose content differs from
// `policy` gets `policy` in its place, since the program's configuration is
// the one home of that text.
PageCheck prepare_page_document(std::string_view html, const std::set<std::string>& keys,
                                std::string_view policy);

}  // namespace quorvel::embed
