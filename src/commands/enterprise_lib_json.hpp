#pragma once
// The company snippet library as JSON: reading an imported file, the stored
// record and its answer to the pages.
//
// The stored and answered record has exactly the keys "items", "updatedAt",
// "version" (byte order), each item exactly "abbr", "content", "title"; texts
// are kept as the file gave them, untrimmed. Members of the file that are not
// read are not stored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_strict.hpp"
#include "base/result.hpp"

namespace quorvel::commands {

struct EnterpriseItem {
    std::string abbr;
    std::string title;
    std::string content;

    bool operator==(const EnterpriseItem&) const = default;
};

struct EnterpriseLib {
    std::vector<EnterpriseItem> items;
    int64_t updated_at = 0;
    std::string version;
};

// One step over an "items" array: skips elements that are not accepted items
// (an object with a string "abbr" and a string "content"; "title" taken when it
// is a string, else empty) and yields the next accepted one, advancing `pos`
// past it; no value at the end. A non-array has no items.
std::optional<EnterpriseItem> next_enterprise_item(const json::Json& items, size_t& pos);

// Every accepted item of `items`, in order.
std::vector<EnterpriseItem> accepted_enterprise_items(const json::Json& items);

// A library file as the import reads it: "version" when it is a string, else
// "1.0"; the accepted items of "items" when it is an array. Error:
// "JSON 解析失败: {}" with the JSON reader's message.
struct ImportedLibrary {
    std::string version;
    std::vector<EnterpriseItem> items;
};
Result<ImportedLibrary> parse_enterprise_file(std::string_view json_text);

// The record as JSON (keys in byte order).
json::Json enterprise_lib_to_json(const EnterpriseLib& lib);

// Rebuilds the record from the stored text: "version" when a string else "",
// "updatedAt" when an integer fitting int64 else 0, "items" accepted items of
// an array else none. Error: the JSON reader's message, unprefixed.
Result<EnterpriseLib> enterprise_lib_from_stored(std::string_view stored);

}  // namespace quorvel::commands
