#pragma once
// Strict reading of JSON that comes from outside the program (the settings
// file, command arguments, sync envelopes, library files).
//
// parse_strict refuses what nlohmann's lenient parser would accept: a
// byte-order mark, duplicate keys in any object at any depth, and anything but
// white space after the value. Unsigned integers above INT64_MAX are refused,
// and so is any integer literal beyond 64 bits (which nlohmann would turn into
// a float), so every integer the program reads fits int64_t. Nesting deeper
// than 128 arrays/objects is refused. Objects come back as nlohmann::json
// (std::map, keys in byte order). Error texts are short English descriptions,
// with the line and column where nlohmann reports one.
//
// The typed readers refuse any other JSON kind: as_int64 refuses 200.0, "200",
// null and booleans; as_bool refuses 1 and "true"; as_string refuses numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorvel::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

Result<Json> parse_strict(std::string_view text);

// The keys of a record that a reader knows. A key listed with a child record
// has an object value, or the objects of an array value, read by that
// record's rules; a key with no child is read strictly whatever its value.
struct KnownKeys {
    std::vector<std::pair<std::string_view, const KnownKeys*>> keys;
    // The record may also be written as an array of its values in key order:
    // an array where it is expected is that form, its i-th element read by
    // the i-th key's rules. Without it, such an array holds records, each
    // read by these keys.
    bool array_form = false;
};

// The same, guided by the keys the root object knows: the member of any other
// key is read past and left out of the result, whatever it holds (duplicate
// keys, integers beyond 64 bits and nesting at any depth included), so a
// newer writer's additions don't make the record unreadable. Duplicate known
// keys are still refused.
Result<Json> parse_strict(std::string_view text, const KnownKeys& root);

// "null", "a boolean", "an integer", "a float", "a string", "an object",
// "an array": the kind of `v` as the readers' error texts name it.
const char* kind_name(const Json& v);

Result<int64_t> as_int64(const Json& v);
Result<bool> as_bool(const Json& v);
Result<std::string> as_string(const Json& v);

// Compact serialisation as the program sends it: UTF-8 passed through
// unescaped, invalid UTF-8 replaced by U+FFFD instead of throwing.
std::string dump_compact(const Json& v);
std::string dump_compact(const OrderedJson& v);
// One text as a JSON string in that same form, appended to `out`: for
// records written straight from where their texts lie, with no value built.
void append_compact_string(std::string& out, std::string_view text);

}  // namespace quorvel::json
