/*
 * Converts a company library between JSON text and records. The file and the stored text are each
 * read with parse_strict against their own known keys. Each is then walked item by item with
 * next_enterprise_item, which keeps only objects with a string "abbr" and a string "content".
 * enterprise_lib_to_json writes the record back, both for storage and for the pages.
 */
#include "commands/enterprise_lib_json.hpp"

#include <utility>

namespace quorvel::commands {

namespace {

const std::string* string_member(const json::Json& obj, std::string_view key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    // The pointer refers into `obj` and stays valid only while that value lives unchanged.
    return it->get_ptr<const std::string*>();
}

}  // namespace

std::optional<EnterpriseItem> next_enterprise_item(const json::Json& items, size_t& pos) {
    if (!items.is_array()) return std::nullopt;
    while (pos < items.size()) {
        // `pos` moves past every element looked at, skipped ones included: for [1, {"abbr":"a"},
        // {"abbr":"b","content":"c"}] starting at 0, the call yields the "b" item with `pos` 3,
        // and the next call yields no value.
        const json::Json& element = items[pos++];
        if (!element.is_object()) continue;
        const std::string* abbr = string_member(element, "abbr");
        const std::string* content = string_member(element, "content");
        if (abbr == nullptr || content == nullptr) continue;
        const std::string* title = string_member(element, "title");
        // A missing or non-string title becomes an empty text rather than dropping the item.
        return EnterpriseItem{*abbr, title != nullptr ? *title : std::string(), *content};
    }
    return std::nullopt;
}

std::vector<EnterpriseItem> accepted_enterprise_items(const json::Json& items) {
    std::vector<EnterpriseItem> out;
    size_t pos = 0;
    while (auto item = next_enterprise_item(items, pos)) out.push_back(std::move(*item));
    return out;
}

// What a library file's records are read for; every other member is read
// past unkept, whatever it holds.
const json::KnownKeys kItemKeys{{{"abbr", nullptr}, {"title", nullptr}, {"content", nullptr}}};
// "items" is paired with kItemKeys, the keys read from each of its elements.
const json::KnownKeys kLibraryKeys{{{"version", nullptr}, {"items", &kItemKeys}}};
const json::KnownKeys kStoredKeys{{{"version", nullptr}, {"updatedAt", nullptr}, {"items", &kItemKeys}}};

Result<ImportedLibrary> parse_enterprise_file(std::string_view json_text) {
    auto parsed = json::parse_strict(json_text, kLibraryKeys);
    if (!parsed) return err("JSON 解析失败: " + parsed.error());
    // These defaults are kept when the top level is not an object (an array, a number): version
    // "1.0" and no items.
    ImportedLibrary lib{"1.0", {}};
    if (parsed->is_object()) {
        if (const std::string* version = string_member(*parsed, "version")) lib.version = *version;
        const auto items = parsed->find("items");
        if (items != parsed->end()) lib.items = accepted_enterprise_items(*items);
    }
    return lib;
}

json::Json enterprise_lib_to_json(const EnterpriseLib& lib) {
    json::Json items = json::Json::array();
    for (const EnterpriseItem& item : lib.items) {
        items.push_back({{"abbr", item.abbr}, {"content", item.content}, {"title", item.title}});
    }
    return {{"items", std::move(items)}, {"updatedAt", lib.updated_at}, {"version", lib.version}};
}

Result<EnterpriseLib> enterprise_lib_from_stored(std::string_view stored) {
    auto parsed = json::parse_strict(stored, kStoredKeys);
    if (!parsed) return err(parsed.error());
    EnterpriseLib lib;
    // A stored text that is JSON but not an object yields the empty record: version "", updatedAt
    // 0, no items.
    if (!parsed->is_object()) return lib;
    if (const std::string* version = string_member(*parsed, "version")) lib.version = *version;
    const auto updated = parsed->find("updatedAt");
    if (updated != parsed->end()) {
        // A non-integer or out-of-range updatedAt leaves 0 instead of failing the read.
        if (auto v = json::as_int64(*updated)) lib.updated_at = *v;
    }
    const auto items = parsed->find("items");
    if (items != parsed->end()) lib.items = accepted_enterprise_items(*items);
    return lib;
}

}  // namespace quorvel::commands
