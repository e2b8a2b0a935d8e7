#include "base/json_strict.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "base/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorvel::json {

const char* kind_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "an integer";
        case Json::value_t::number_float: return "a float";
        case Json::value_t::string: return "a string";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        default: return "a value of another kind";
    }
}

namespace {

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Bytes that go into a JSON string unchanged on their own: printable ASCII
// but the quote and the backslash. Control characters are escaped; a byte
// from 0x80 on starts a UTF-8 sequence that has to be checked.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
    return t;
}();

// Index of the first byte from `i` on that is not plain.
size_t skip_plain(const unsigned char* s, size_t i, size_t n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time. As signed bytes, those from 0x80 on are
    // negative, so one "less than 0x20" finds them and the control
    // characters together.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (i + 16 <= n) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i hits = _mm_or_si128(_mm_cmplt_epi8(x, space),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#else
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    while (i + 8 <= n) {
        uint64_t x;
        std::memcpy(&x, s + i, 8);
        // High bit set in some byte of each term when some byte is below
        // 0x20, the quote, the backslash, or from 0x80 on (the classic
        // "has a zero byte" test; a stray hit only sends us to the byte loop).
        const uint64_t q = x ^ (kOnes * '"');
        const uint64_t b = x ^ (kOnes * '\\');
        const uint64_t hits = ((x - kOnes * 0x20) & ~x) | ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | x;
        if ((hits & kHigh) != 0) break;
        i += 8;
    }
#endif
    while (i < n && kPlain[s[i]]) ++i;
    return i;
}

// A string this long of plain bytes only is read past by a scan of our own
// instead of nlohmann's lexer, which costs about 6 ns a byte: a picture's
// Base64 runs to millions of bytes.
constexpr size_t kLongPlainString = 1024;
// Below this a document is lexed as it is.
constexpr size_t kLongDocument = 64 * 1024;

// The content of one string token that was cut from the text the parser
// sees, and its place among the document's string tokens (keys included).
struct CutString {
    size_t ordinal;
    std::string_view content;
};

// Copies `text` into `shortened` with the content of every long string token
// of plain bytes left out (the two quotes stay, so the token reads as ""),
// recording what was cut. Outside strings nothing changes, and what was cut
// holds neither a quote, a backslash, a control character nor a byte of a
// UTF-8 sequence, so the parser meets the same tokens in the same places:
// it accepts the shortened text exactly when it accepts the original.
// False when nothing long enough was found.
bool cut_long_strings(std::string_view text, std::string& shortened, std::vector<CutString>& cuts) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t copied = 0;  // text[copied, ...) is not yet in `shortened`
    size_t ordinal = 0;
    for (size_t i = 0; i < n; ++ordinal) {
        // Outside a string every quote opens one.
        const void* open = std::memchr(s + i, '"', n - i);
        if (open == nullptr) break;
        const size_t start = static_cast<size_t>(static_cast<const unsigned char*>(open) - s) + 1;
        const size_t plain_end = skip_plain(s, start, n);
        if (plain_end < n && s[plain_end] == '"' && plain_end - start >= kLongPlainString) {
            if (cuts.empty()) shortened.reserve(n - (plain_end - start));
            shortened.append(text.data() + copied, start - copied);
            cuts.push_back({ordinal, text.substr(start, plain_end - start)});
            copied = plain_end;
            i = plain_end + 1;
            continue;
        }
        // The closing quote: the first one after an even number of backslashes.
        size_t end = plain_end;
        for (;;) {
            const void* q = end < n ? std::memchr(s + end, '"', n - end) : nullptr;
            if (q == nullptr) {
                end = n;
                break;
            }
            end = static_cast<size_t>(static_cast<const unsigned char*>(q) - s);
            size_t backslashes = 0;
            while (end - backslashes > start && s[end - backslashes - 1] == '\\') ++backslashes;
            if (backslashes % 2 == 0) break;
            ++end;
        }
        i = end + 1;
    }
    if (cuts.empty()) return false;
    shortened.append(text.data() + copied, n - copied);
    return true;
}


Error wrong_kind(const char* expected, const Json& v) {
    return err(std::string("expected ") + expected + ", found " + kind_name(v));
}

// Builds the document from nlohmann's SAX events, refusing what its own DOM
// builder lets through. The first refusal stops the parse; the parser then
// returns false without calling parse_error, so the message is kept here.
class StrictBuilder {
public:
    // Deeper documents are no real input of the program, and copying,
    // comparing and dumping a nlohmann value recurse once per level.
    static constexpr size_t kMaxDepth = 128;

    Json root;
    std::string error;

    explicit StrictBuilder(const KnownKeys* root_keys = nullptr, const std::vector<CutString>* cuts = nullptr)
        : cuts_(cuts), next_keys_(root_keys) {}

    bool null() { return skipped_scalar() || put(Json(nullptr)); }
    bool boolean(bool b) { return skipped_scalar() || put(Json(b)); }
    bool number_integer(Json::number_integer_t i) { return skipped_scalar() || put(Json(i)); }
    bool number_unsigned(Json::number_unsigned_t u) {
        if (skipped_scalar()) return true;
        if (u > kInt64Max) return fail("integer out of range");
        return put(Json(u));
    }
    bool number_float(Json::number_float_t d, const std::string& literal) {
        if (skipped_scalar()) return true;
        // The lexer hands an integer literal that overflows 64 bits over as a
        // float; it is still an integer of the text and out of range.
        if (literal.find_first_of(".eE") == std::string::npos) return fail("integer out of range");
        if (!std::isfinite(d)) return fail("number overflow");
        return put(Json(d));
    }
    bool string(std::string& s) {
        restore(s);
        return skipped_scalar() || put(Json(std::move(s)));
    }
    bool binary(Json::binary_t&) { return fail("binary value"); }

    bool start_object(std::size_t) { return skipping_ ? skip_open() : open(Json::object()); }
    bool key(std::string& k) {
        restore(k);
        if (skip_depth_ > 0) return true;
        Json& obj = *stack_.back();
        const KnownKeys* keys = guides_.back().keys;
        next_keys_ = nullptr;
        if (keys) {
            const auto it = std::find_if(keys->keys.begin(), keys->keys.end(),
                                         [&](const auto& entry) { return entry.first == k; });
            if (it == keys->keys.end()) {
                skipping_ = true;  // the next value is read past
                return true;
            }
            next_keys_ = it->second;
        }
        if (obj.contains(k)) return fail("duplicate key \"" + k + "\"");
        member_ = &obj[k];
        return true;
    }
    bool end_object() { return skipped_close() || close(); }
    bool start_array(std::size_t) { return skipping_ ? skip_open() : open(Json::array()); }
    bool end_array() { return skipped_close() || close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The parser reads one token past a complete value when checking for
        // end of input; an error there is trailing data, whatever the token.
        if (complete_) return fail(position_suffix("trailing data", ex.what()));
        // The message quotes the bytes last read, which may be invalid UTF-8.
        return fail(text::sanitize_utf8(strip_id(ex.what())));
    }

private:
    // Per open container: the record its object knows, or, for an array,
    // what its elements are (the record's values in key order when
    // positional, else records of that kind).
    struct Guide {
        const KnownKeys* keys;
        bool positional;
    };

    const std::vector<CutString>* cuts_;
    size_t next_cut_ = 0;
    size_t strings_seen_ = 0;
    std::vector<Json*> stack_;
    std::vector<Guide> guides_;
    const KnownKeys* next_keys_;  // for the container about to open
    Json* member_ = nullptr;
    bool complete_ = false;
    // Reading past the value of a key the record does not know: skipping_
    // from its key on, skip_depth_ the containers open inside it.
    bool skipping_ = false;
    size_t skip_depth_ = 0;

    // Puts back the content cut from this string token, if any.
    void restore(std::string& s) {
        const size_t ordinal = strings_seen_++;
        if (cuts_ == nullptr || next_cut_ >= cuts_->size() || (*cuts_)[next_cut_].ordinal != ordinal) return;
        s.assign((*cuts_)[next_cut_++].content);
    }

    bool skipped_scalar() {
        if (!skipping_) return false;
        if (skip_depth_ == 0) skipping_ = false;
        return true;
    }
    // Nothing of a skipped value is built, so its depth costs nothing (the
    // parser keeps its own nesting in a bit vector, not on the stack).
    bool skip_open() {
        ++skip_depth_;
        return true;
    }
    bool skipped_close() {
        if (!skipping_) return false;
        if (--skip_depth_ == 0) skipping_ = false;
        return true;
    }

    bool fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }

    // "[json.exception.parse_error.101] parse error at line 1, column 4: ..."
    // loses its identifier; the rest is plain English with the position.
    static std::string strip_id(const std::string& what) {
        if (!what.empty() && what[0] == '[') {
            const auto close = what.find("] ");
            if (close != std::string::npos) return what.substr(close + 2);
        }
        return what;
    }

    static std::string position_suffix(const std::string& head, const std::string& what) {
        const auto at = what.find(" at line ");
        if (at == std::string::npos) return head;
        const auto colon = what.find(':', at);
        return head + what.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
    }

    Json* place(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool put(Json&& v) {
        place(std::move(v));
        if (stack_.empty()) complete_ = true;
        return true;
    }

    bool open(Json&& container) {
        if (stack_.size() >= kMaxDepth) return fail("nesting too deep");
        const KnownKeys* keys = next_keys_;
        if (!stack_.empty() && stack_.back()->is_array()) {
            // An array passes its key's record on to the records it holds;
            // a record in array form gives each value its own key's rules.
            const Guide& outer = guides_.back();
            keys = outer.keys;
            if (outer.positional) {
                const size_t i = stack_.back()->size();
                keys = i < outer.keys->keys.size() ? outer.keys->keys[i].second : nullptr;
            }
        }
        const bool positional = container.is_array() && keys != nullptr && keys->array_form;
        stack_.push_back(place(std::move(container)));
        guides_.push_back({keys, positional});
        next_keys_ = nullptr;
        return true;
    }

    bool close() {
        stack_.pop_back();
        guides_.pop_back();
        if (stack_.empty()) complete_ = true;
        return true;
    }
};

}  // namespace

namespace {

Result<Json> parse_with(std::string_view text, const KnownKeys* root_keys) {
    // nlohmann skips a leading byte-order mark silently.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return err("byte-order mark");
    if (text.size() >= kLongDocument) {
        std::string shortened;
        std::vector<CutString> cuts;
        if (cut_long_strings(text, shortened, cuts)) {
            try {
                StrictBuilder builder(root_keys, &cuts);
                if (Json::sax_parse(shortened.begin(), shortened.end(), &builder, Json::input_format_t::json,
                                    /*strict=*/true)) {
                    return std::move(builder.root);
                }
            } catch (const std::exception&) {
            }
            // Refused: read the original again, so the message gives the
            // places in the text as it came.
        }
    }
    try {
        StrictBuilder builder(root_keys);
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true);
        if (!ok) return err(builder.error.empty() ? std::string("invalid JSON") : builder.error);
        return std::move(builder.root);
    } catch (const std::exception& e) {
        return err(std::string("invalid JSON: ") + e.what());
    }
}

}  // namespace

Result<Json> parse_strict(std::string_view text) { return parse_with(text, nullptr); }

Result<Json> parse_strict(std::string_view text, const KnownKeys& root) { return parse_with(text, &root); }

Result<int64_t> as_int64(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > kInt64Max) return err("integer out of range");
        return static_cast<int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return wrong_kind("an integer", v);
}

Result<bool> as_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return wrong_kind("a boolean", v);
}

Result<std::string> as_string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return wrong_kind("a string", v);
}

// ---- compact writing ---------------------------------------------------------
//
// The same bytes as nlohmann's dump(-1, ' ', false, error_handler_t::replace),
// several times faster on long texts: runs of bytes that need no escape are
// found sixteen at a time (eight without SSE2) and appended whole instead of
// byte by byte through a small buffer.

namespace {

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out.append("\\\""); return;
        case '\\': out.append("\\\\"); return;
        case '\b': out.append("\\b"); return;
        case '\f': out.append("\\f"); return;
        case '\n': out.append("\\n"); return;
        case '\r': out.append("\\r"); return;
        case '\t': out.append("\\t"); return;
        default: {
            static constexpr char kHex[] = "0123456789abcdef";
            const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out.append(u, 6);
        }
    }
}

void append_string(std::string& out, std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    out.push_back('"');
    size_t run = 0;  // start of the bytes passed over but not yet appended
    size_t i = 0;
    for (;;) {
        i = skip_plain(s, i, n);
        if (i == n) break;
        if (s[i] >= 0x80) {
            // An ill-formed sequence's maximal subpart becomes one U+FFFD,
            // as nlohmann's replace handler does.
            const text::Scalar scalar = text::next_scalar(text, i);
            if (!scalar.valid) {
                out.append(text.data() + run, i - run);
                out.append("\xEF\xBF\xBD");
                run = i + scalar.length;
            }
            i += scalar.length;
            continue;
        }
        out.append(text.data() + run, i - run);
        append_escape(out, s[i]);
        run = ++i;
    }
    out.append(text.data() + run, n - run);
    out.push_back('"');
}

template <typename J>
void append_value(std::string& out, const J& v) {
    switch (v.type()) {
        case J::value_t::null: out.append("null"); return;
        case J::value_t::boolean: out.append(v.template get<bool>() ? "true" : "false"); return;
        case J::value_t::string: append_string(out, v.template get_ref<const typename J::string_t&>()); return;
        case J::value_t::number_integer:
        case J::value_t::number_unsigned: {
            char buf[24];
            const auto r = v.type() == J::value_t::number_integer
                               ? std::to_chars(buf, buf + sizeof buf, v.template get<int64_t>())
                               : std::to_chars(buf, buf + sizeof buf, v.template get<uint64_t>());
            out.append(buf, r.ptr);
            return;
        }
        case J::value_t::array: {
            const auto& items = v.template get_ref<const typename J::array_t&>();
            out.push_back('[');
            bool first = true;
            for (const J& item : items) {
                if (!first) out.push_back(',');
                first = false;
                append_value(out, item);
            }
            out.push_back(']');
            return;
        }
        case J::value_t::object: {
            const auto& members = v.template get_ref<const typename J::object_t&>();
            out.push_back('{');
            bool first = true;
            for (const auto& [key, value] : members) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, key);
                out.push_back(':');
                append_value(out, value);
            }
            out.push_back('}');
            return;
        }
        default:
            // Floats (shortest round-trip form, "null" when not finite), binary
            // values and the discarded marker: rare, and nlohmann's own text.
            out.append(v.dump(-1, ' ', /*ensure_ascii=*/false, J::error_handler_t::replace));
            return;
    }
}

// The length of the text when nothing needs an escape, near enough: writing
// into room reserved once spares the copies of a growing string, which on a
// megabyte of text cost as much as the writing itself.
template <typename J>
size_t expected_size(const J& v) {
    switch (v.type()) {
        case J::value_t::string: return v.template get_ref<const typename J::string_t&>().size() + 2;
        case J::value_t::array: {
            size_t n = 2;
            for (const J& item : v.template get_ref<const typename J::array_t&>()) n += expected_size(item) + 1;
            return n;
        }
        case J::value_t::object: {
            size_t n = 2;
            for (const auto& [key, value] : v.template get_ref<const typename J::object_t&>())
                n += key.size() + 4 + expected_size(value);
            return n;
        }
        default: return 8;
    }
}

template <typename J>
std::string dump(const J& v) {
    std::string out;
    out.reserve(expected_size(v));
    append_value(out, v);
    return out;
}

}  // namespace

std::string dump_compact(const Json& v) { return dump(v); }

std::string dump_compact(const OrderedJson& v) { return dump(v); }

void append_compact_string(std::string& out, std::string_view text) { append_string(out, text); }

}  // namespace quorvel::json
