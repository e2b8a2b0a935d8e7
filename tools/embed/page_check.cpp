/*
 * Reads the page document with a small scanner of its own rather than a full HTML parser. The scan
 * jumps from one '<' to the next, skips comments, declarations, end tags and processing
 * instructions, and turns each start tag into a lower-case name and attributes whose decoded
 * values remember where their raw text sits. Script and style bodies are passed over whole. Local
 * references from script src, link href and img src are checked against the key set as they
 * appear, while Content-Security-Policy meta contents are only collected; after the scan exactly
 * one must exist, and it is rewritten in place when it differs from the policy.
 */
#include "page_check.hpp"

#include <cctype>
#include <map>

namespace quorvel::embed {

namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string to_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

// Position of `needle` (lower case) in `hay` from `from`, ignoring case.
size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
    // Only the haystack is lowered, so a needle with upper-case letters never matches; a `from`
    // past the end returns npos at once.
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Only the entities in the table are decoded, and the lookup is lower-cased, so "a&AMP;b" gives
// "a&b"; "&copy;" or an '&' with no later ';' stays as written.
std::string decode_entities(std::string_view s) {
    static const std::map<std::string_view, char> kNamed{
        {"amp", '&'}, {"quot", '"'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}, {"#39", '\''}, {"#x27", '\''},
        {"#34", '"'}, {"#x22", '"'}, {"#38", '&'},
    };
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            const size_t semi = s.find(';', i);
            if (semi != std::string_view::npos) {
                auto it = kNamed.find(to_lower(s.substr(i + 1, semi - i - 1)));
                if (it != kNamed.end()) {
                    out.push_back(it->second);
                    i = semi;
                    continue;
                }
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

struct Attr {
    std::string value;  // entities decoded
    // The raw span lets the policy be replaced in the original text, keeping the rest of the
    // document byte for byte.
    size_t start = 0;   // the raw value in the document, quotes included
    size_t length = 0;
};

struct Tag {
    std::string name;  // lower case
    std::map<std::string, Attr> attrs;  // names lower case
    size_t end = 0;    // just past '>'
};

// Parses the start tag at html[pos] == '<'.
Tag parse_tag(std::string_view html, size_t pos) {
    Tag tag;
    size_t i = pos + 1;
    // A tag name is made of letters, digits and '-' only; a '<' followed by anything else gives an
    // empty name, which no later check matches.
    while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-'))
        tag.name.push_back(lower(html[i++]));
    while (i < html.size() && html[i] != '>') {
        if (space(html[i]) || html[i] == '/') {
            ++i;
            continue;
        }
        std::string name;
        while (i < html.size() && !space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
            name.push_back(lower(html[i++]));
        while (i < html.size() && space(html[i])) ++i;
        Attr attr;
        // An attribute without '=' keeps this position and a length of zero.
        attr.start = i;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && space(html[i])) ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                const size_t open = i;
                const char quote = html[i++];
                const size_t close = html.find(quote, i);
                const size_t stop = close == std::string_view::npos ? html.size() : close;
                // For `content="a&amp;b"` with the opening quote at 10, the value is "a&b" and the
                // length is 9, both quotes counted; a quote never closed runs to the end of the
                // document.
                attr = Attr{decode_entities(html.substr(i, stop - i)), open, 0};
                i = stop == html.size() ? stop : stop + 1;
                attr.length = i - open;
            } else {
                const size_t start = i;
                while (i < html.size() && !space(html[i]) && html[i] != '>') ++i;
                attr = Attr{decode_entities(html.substr(start, i - start)), start, i - start};
            }
        }
        // emplace keeps the first of two attributes with the same name, as HTML does.
        if (!name.empty()) tag.attrs.emplace(std::move(name), std::move(attr));
    }
    tag.end = i < html.size() ? i + 1 : html.size();
    return tag;
}

// The embedded key a reference names, or empty for one that leaves the
// embedded files (another scheme, another host, a fragment).
std::string local_key(std::string_view ref) {
    // "#top", "" and "//host/x.js" leave the embedded files, so they yield an empty key and are
    // not checked.
    if (ref.empty() || ref[0] == '#' || ref.starts_with("//")) return {};
    const size_t colon = ref.find(':');
    const size_t slash = ref.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return {};
    // "./js/app.js?v=1#x" becomes "/js/app.js": the query and fragment go, then the leading "./",
    // then a '/' is put in front.
    ref = ref.substr(0, ref.find_first_of("?#"));
    if (ref.starts_with("/")) return std::string(ref);
    while (ref.starts_with("./")) ref.remove_prefix(2);
    // Appended in place: g++ 12 at -O3 misreads `"/" + std::string(...)` as an
    // overlapping copy (-Wrestrict).
    std::string key;
    key.reserve(ref.size() + 1);
    key.push_back('/');
    key.append(ref);
    return key;
}

// `s` as a double-quoted attribute value.
std::string quoted_attribute(std::string_view s) {
    // Inside double quotes only '&' and '"' need escaping for the value to read back unchanged.
    std::string out(1, '"');
    for (char c : s) {
        if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace

PageCheck prepare_page_document(std::string_view html, const std::set<std::string>& keys,
                                std::string_view policy) {
    PageCheck result;
    std::vector<Attr> policies;
    // A reference with an empty key is external and always passes; a local one must name an
    // existing key exactly.
    auto need = [&](std::string_view what, const std::string& ref) {
        const std::string key = local_key(ref);
        if (!key.empty() && !keys.contains(key))
            result.problems.push_back(std::string(what) + " \"" + ref + "\" is not among the embedded files");
    };

    size_t i = 0;
    while ((i = html.find('<', i)) != std::string_view::npos) {
        // Comments are skipped whole, so a commented-out script or policy is neither checked nor
        // counted.
        if (html.substr(i).starts_with("<!--")) {
            const size_t close = html.find("-->", i + 4);
            i = close == std::string_view::npos ? html.size() : close + 3;
            continue;
        }
        // "<!doctype", end tags and "<?" are skipped to the next '>'.
        if (i + 1 < html.size() && (html[i + 1] == '!' || html[i + 1] == '/' || html[i + 1] == '?')) {
            const size_t close = html.find('>', i);
            i = close == std::string_view::npos ? html.size() : close + 1;
            continue;
        }
        Tag tag = parse_tag(html, i);
        i = tag.end;
        if (tag.name == "script" || tag.name == "style") {
            // Searching for the end tag lets a '<' inside script or CSS text go unread as a tag;
            // the name is already lower case, as find_ci needs.
            const size_t close = find_ci(html, "</" + tag.name, i);
            const size_t stop = close == std::string_view::npos ? html.size() : close;
            const std::string_view body = html.substr(i, stop - i);
            // A script with no src and only whitespace is allowed, since it runs nothing.
            const bool blank = body.find_first_not_of(" \t\r\n\f") == std::string_view::npos;
            if (tag.name == "script") {
                auto src = tag.attrs.find("src");
                if (src == tag.attrs.end()) {
                    if (!blank) result.problems.push_back("inline script: the page policy blocks it");
                } else {
                    need("script", src->second.value);
                }
            }
            i = stop;
            continue;
        }
        if (tag.name == "link") {
            if (auto href = tag.attrs.find("href"); href != tag.attrs.end()) need("link", href->second.value);
        } else if (tag.name == "img") {
            if (auto src = tag.attrs.find("src"); src != tag.attrs.end()) need("image", src->second.value);
        } else if (tag.name == "meta") {
            auto equiv = tag.attrs.find("http-equiv");
            auto content = tag.attrs.find("content");
            if (equiv != tag.attrs.end() && to_lower(equiv->second.value) == "content-security-policy") {
                if (content == tag.attrs.end())
                    result.problems.push_back("the Content-Security-Policy meta element has no content");
                else
                    policies.push_back(content->second);
            }
        }
    }

    // Unchanged unless a single policy differs; when there are problems the caller discards it.
    result.html = std::string(html);
    if (policies.size() != 1) {
        result.problems.push_back("the page needs exactly one Content-Security-Policy meta element, found " +
                                  std::to_string(policies.size()));
    } else if (policies[0].value != policy) {
        const Attr& a = policies[0];
        // The whole raw value, quotes included, is replaced, so an unquoted or single-quoted value
        // comes out double-quoted; the comparison uses decoded text, so an equal policy written
        // with entities is left alone.
        result.html.replace(a.start, a.length, quoted_attribute(policy));
        result.replaced_policy = a.value;
    }
    return result;
}

}  // namespace quorvel::embed
