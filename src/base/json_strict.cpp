#include "base/json_strict.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace quorvel::json {

namespace {

constexpr uint64_t kInt64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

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

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool b) { return put(Json(b)); }
    bool number_integer(Json::number_integer_t i) { return put(Json(i)); }
    bool number_unsigned(Json::number_unsigned_t u) {
        if (u > kInt64Max) return fail("integer out of range");
        return put(Json(u));
    }
    bool number_float(Json::number_float_t d, const std::string& literal) {
        // The lexer hands an integer literal that overflows 64 bits over as a
        // float; it is still an integer of the text and out of range.
        if (literal.find_first_of(".eE") == std::string::npos) return fail("integer out of range");
        if (!std::isfinite(d)) return fail("number overflow");
        return put(Json(d));
    }
    bool string(std::string& s) { return put(Json(std::move(s))); }
    bool binary(Json::binary_t&) { return fail("binary value"); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(std::string& k) {
        Json& obj = *stack_.back();
        if (obj.contains(k)) return fail("duplicate key \"" + k + "\"");
        member_ = &obj[k];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        // The parser reads one token past a complete value when checking for
        // end of input; an error there is trailing data, whatever the token.
        if (complete_) return fail(position_suffix("trailing data", ex.what()));
        // The message quotes the bytes last read, which may be invalid UTF-8.
        return fail(text::sanitize_utf8(strip_id(ex.what())));
    }

private:
    std::vector<Json*> stack_;
    Json* member_ = nullptr;
    bool complete_ = false;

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
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        if (stack_.empty()) complete_ = true;
        return true;
    }
};

}  // namespace

Result<Json> parse_strict(std::string_view text) {
    // nlohmann skips a leading byte-order mark silently.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return err("byte-order mark");
    try {
        StrictBuilder builder;
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                        Json::input_format_t::json, /*strict=*/true);
        if (!ok) return err(builder.error.empty() ? std::string("invalid JSON") : builder.error);
        return std::move(builder.root);
    } catch (const std::exception& e) {
        return err(std::string("invalid JSON: ") + e.what());
    }
}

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

std::string dump_compact(const Json& v) {
    return v.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string dump_compact(const OrderedJson& v) {
    return v.dump(-1, ' ', /*ensure_ascii=*/false, OrderedJson::error_handler_t::replace);
}

}  // namespace quorvel::json
