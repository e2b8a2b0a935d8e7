/*
 * Tests prepare_page_document, which takes a page's markup, the set of embedded file keys and the
 * program's content security policy. It returns a PageCheck with the possibly rewritten markup, a
 * list of problems and the policy text it replaced. The cases cover a page that already matches,
 * pages whose one policy tag differs, faults that would break at run time, and markup the check
 * must skip.
 */
#include "page_check.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quorvel::embed {
namespace {

// page() refers to these keys as "./icon.svg", "/assets/index.js" and "assets/index.css?v=1". The
// clean cases expect no problems, so relative forms and a query string must still find their keys.
const std::set<std::string> kKeys{"/index.html", "/icon.svg", "/assets/index.js", "/assets/index.css"};
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'";

std::string page(std::string_view meta, std::string_view extra = "") {
    return "<!doctype html><html><head><meta charset=\"UTF-8\">" + std::string(meta) +
           "<link rel=\"icon\" href=\"./icon.svg\"><script type=\"module\" crossorigin src=\"/assets/index.js\">"
           "</script><link rel=\"stylesheet\" href=\"assets/index.css?v=1\">" +
           std::string(extra) + "</head><body><div id=\"app\"></div></body></html>";
}

TEST(PageCheck, KeepsAMatchingDocumentAsItIs) {
    const std::string html = page("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src 'self'\">");
    const PageCheck c = prepare_page_document(html, kKeys, kPolicy);
    EXPECT_TRUE(c.problems.empty());
    EXPECT_EQ(c.html, html);
    EXPECT_TRUE(c.replaced_policy.empty());
}

TEST(PageCheck, PutsTheProgramsPolicyInPlaceOfAnother) {
    // The same foreign policy, spelled four ways: self-closing, upper-case names with single
    // quotes, unquoted values, and attributes in reverse order with an entity in the content.
    const std::string cases[] = {
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src *\" />",
        "<META HTTP-EQUIV='content-security-policy' CONTENT='default-src *'>",
        "<meta http-equiv=content-security-policy content=default-src>",
        "<meta content=\"default-src &amp; *\" http-equiv=\"Content-Security-Policy\">",
    };
    // Each spelling must be rewritten and reported in replaced_policy. The rewrite must be stable:
    // a second check finds nothing to replace, and the body survives.
    for (const std::string& meta : cases) {
        const PageCheck c = prepare_page_document(page(meta), kKeys, kPolicy);
        EXPECT_TRUE(c.problems.empty()) << meta;
        EXPECT_FALSE(c.replaced_policy.empty()) << meta;
        // Checking the result again finds exactly the program's policy.
        const PageCheck again = prepare_page_document(c.html, kKeys, kPolicy);
        EXPECT_TRUE(again.problems.empty()) << c.html;
        EXPECT_TRUE(again.replaced_policy.empty()) << c.html;
        EXPECT_NE(c.html.find("<div id=\"app\"></div>"), std::string::npos) << c.html;
    }
}

TEST(PageCheck, ReportsWhatWouldBreakAtRunTime) {
    // Its content "x" differs from kPolicy, which is only replaced and not reported, so each case
    // below carries exactly one fault.
    const std::string good_meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"x\">";
    struct Case {
        std::string html;
        std::string problem;  // a part of the one expected message
    };
    const Case cases[] = {
        {page(""), "exactly one Content-Security-Policy"},
        {page(good_meta + good_meta), "exactly one Content-Security-Policy"},
        {page(good_meta, "<script>alert(1)</script>"), "inline script"},
        {page(good_meta, "<script src=\"/assets/other.js\"></script>"), "/assets/other.js"},
        {page(good_meta, "<link rel=\"stylesheet\" href=\"./assets/gone.css\">"), "./assets/gone.css"},
        {page(good_meta, "<img src=\"logo.png\">"), "logo.png"},
    };
    for (const Case& c : cases) {
        const PageCheck r = prepare_page_document(c.html, kKeys, kPolicy);
        ASSERT_EQ(r.problems.size(), 1u) << c.html;
        EXPECT_NE(r.problems[0].find(c.problem), std::string::npos) << r.problems[0];
    }
}

TEST(PageCheck, IgnoresWhatLeavesTheEmbeddedFilesAndWhatIsNotMarkup) {
    const std::string html = page("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; script-src 'self'\">",
                                  "<!-- <script>old()</script> --><img src=\"data:image/png;base64,AA\">"
                                  "<a href=\"https://example.org/x\">x</a><img src=\"quorvel://localhost/a.png\">"
                                  "<script src=\"/assets/index.js\">  </script><style>.a{}</style>");
    const PageCheck c = prepare_page_document(html, kKeys, kPolicy);
    EXPECT_TRUE(c.problems.empty()) << (c.problems.empty() ? "" : c.problems[0]);
}

}  // namespace
}  // namespace quorvel::embed
