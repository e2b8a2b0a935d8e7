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

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace quorvel::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

Result<Json> parse_strict(std::string_view text);

Result<int64_t> as_int64(const Json& v);
Result<bool> as_bool(const Json& v);
Result<std::string> as_string(const Json& v);

// Compact serialisation as the program sends it: UTF-8 passed through
// unescaped, invalid UTF-8 replaced by U+FFFD instead of throwing.
std::string dump_compact(const Json& v);
std::string dump_compact(const OrderedJson& v);

}  // namespace quorvel::json
