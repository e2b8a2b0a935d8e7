/*
 * Checks the enterprise library's JSON readers and writer: parse_enterprise_file turns an imported
 * text into a version and a list of items, enterprise_lib_to_json and enterprise_lib_from_stored
 * write and read the stored form, and next_enterprise_item walks an items array one accepted
 * element at a time. The import reader falls back to version "1.0" when the version is not a
 * string. It keeps only objects whose abbr and content are strings. It refuses text that is not
 * JSON, and a repeated version or abbr key, with a message starting "JSON 解析失败: ". The stored
 * reader fills each member on its own and reports failures without that prefix.
 */
#include "commands/enterprise_lib_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::commands {
namespace {

// Each case must parse. Its version and items are then compared. For example, {"version":3} gives
// "1.0" because the value is a number, while {"version":""} keeps the empty string. An items
// member that is an object instead of an array gives no items but keeps the version.
TEST(EnterpriseLibJsonTest, ImportedFileTable) {
    struct Case {
        const char* name;
        std::string file;
        std::string version;
        std::vector<EnterpriseItem> items;
    };
    // In the "dropped" case, the string, number, null, object without content, object without abbr
    // and object with a numeric abbr all go. {"abbr":"ok","content":""} stays, so an empty content
    // is accepted here. In the last case, repeated keys inside members the reader ignores, and an
    // integer beyond 64 bits, do not fail the parse.
    const std::vector<Case> cases = {
        {"plain", R"({"version":"2.1","items":[{"abbr":"a","title":"T","content":"c"}]})", "2.1",
         {{"a", "T", "c"}}},
        {"empty version kept", R"({"version":"","items":[]})", "", {}},
        {"numeric version", R"({"version":3,"items":[]})", "1.0", {}},
        {"array document", "[]", "1.0", {}},
        {"number document", "42", "1.0", {}},
        {"items not an array", R"({"version":"v","items":{"abbr":"a","content":"c"}})", "v", {}},
        {"title absent, null or a number becomes empty",
         R"({"items":[{"abbr":"a","content":"1"},{"abbr":"b","content":"2","title":null},)"
         R"({"abbr":"c","content":"3","title":7}]})",
         "1.0",
         {{"a", "", "1"}, {"b", "", "2"}, {"c", "", "3"}}},
        {"elements that are not accepted are dropped",
         R"({"items":["s",1,null,{"abbr":"x"},{"content":"y"},{"abbr":5,"content":"z"},)"
         R"({"abbr":"ok","content":""}]})",
         "1.0",
         {{"ok", "", ""}}},
        {"texts kept untrimmed, duplicates kept in order",
         R"({"items":[{"abbr":" a ","content":"1"},{"abbr":" a ","content":"2","extra":true}],"x":1})",
         "1.0",
         {{" a ", "", "1"}, {" a ", "", "2"}}},
        {"other members are ignored whatever they hold",
         R"({"meta":{"k":1,"k":2},"n":18446744073709551616,"items":[{"abbr":"a","content":"c","x":1,"x":2}],)"
         R"("meta":[]})",
         "1.0",
         {{"a", "", "c"}}},
    };
    for (const auto& c : cases) {
        auto lib = parse_enterprise_file(c.file);
        // ASSERT ends the test on a failed parse, so the dereferences below are never reached on
        // an error result.
        ASSERT_TRUE(lib.ok()) << c.name << ": " << lib.error();
        EXPECT_EQ(lib->version, c.version) << c.name;
        EXPECT_EQ(lib->items, c.items) << c.name;
    }
}

// A repeated key is refused only where the reader uses that key: a top-level version, or an abbr
// inside an item. The repeated "meta" and "x" members in the table above parse.
TEST(EnterpriseLibJsonTest, AKnownKeyTwiceIsRefused) {
    for (const char* file : {R"({"version":"1","version":"2"})", R"({"items":[{"abbr":"a","abbr":"b","content":"c"}]})"}) {
        auto lib = parse_enterprise_file(file);
        ASSERT_FALSE(lib.ok()) << file;
        EXPECT_NE(lib.error().find("JSON 解析失败: duplicate key"), std::string::npos) << lib.error();
    }
}

TEST(EnterpriseLibJsonTest, NotJsonNamesThePosition) {
    auto lib = parse_enterprise_file("{\"items\": [}");
    ASSERT_FALSE(lib.ok());
    // rfind with position 0 matches only at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(lib.error().rfind("JSON 解析失败: ", 0), 0u) << lib.error();
    EXPECT_NE(lib.error().find("line 1, column"), std::string::npos) << lib.error();
    EXPECT_FALSE(parse_enterprise_file("").ok());
    // A text holding nothing fails, and so does a valid document followed by more text.
    EXPECT_FALSE(parse_enterprise_file("{} x").ok());
}

TEST(EnterpriseLibJsonTest, StoredFormHasByteOrderedKeys) {
    // The aggregate order is items, time in milliseconds, version. The expected text shows keys
    // sorted bytewise at both levels: items, updatedAt, version and abbr, content, title.
    EnterpriseLib lib{{{"sig", "Signature", "Regards"}}, 1700000000000, "2.0"};
    EXPECT_EQ(json::dump_compact(enterprise_lib_to_json(lib)),
              R"({"items":[{"abbr":"sig","content":"Regards","title":"Signature"}],)"
              R"("updatedAt":1700000000000,"version":"2.0"})");
}

// Each member is read independently. A fractional time of 5.5 reads as 0, while the negative time
// -1 is kept. A non-object document or missing members give 0, an empty version and no items, and
// the read still succeeds.
TEST(EnterpriseLibJsonTest, StoredTextIsRebuiltMemberForMember) {
    struct Case {
        const char* name;
        std::string stored;
        int64_t updated_at;
        std::string version;
        size_t items;
    };
    const std::vector<Case> cases = {
        {"as written", R"({"items":[{"abbr":"a","content":"c","title":""}],"updatedAt":5,"version":"1"})", 5, "1", 1},
        {"fraction", R"({"items":[],"updatedAt":5.5,"version":"1"})", 0, "1", 0},
        {"missing members", R"({"extra":1})", 0, "", 0},
        {"not an object", "[1,2]", 0, "", 0},
        {"negative time", R"({"updatedAt":-1})", -1, "", 0},
    };
    for (const auto& c : cases) {
        auto lib = enterprise_lib_from_stored(c.stored);
        ASSERT_TRUE(lib.ok()) << c.name << ": " << lib.error();
        EXPECT_EQ(lib->updated_at, c.updated_at) << c.name;
        EXPECT_EQ(lib->version, c.version) << c.name;
        EXPECT_EQ(lib->items.size(), c.items) << c.name;
    }
    auto bad = enterprise_lib_from_stored("{oops");
    ASSERT_FALSE(bad.ok());
    // The stored reader's parse error must not carry the import reader's "JSON" prefix.
    EXPECT_EQ(bad.error().find("JSON"), std::string::npos) << "no prefix: " << bad.error();
}

TEST(EnterpriseLibJsonTest, WalkYieldsAcceptedItemsOneAtATime) {
    // Elements 0 and 2 are not objects and are skipped by the walk.
    const auto items = json::Json::parse(R"([1,{"abbr":"a","content":"x"},"s",{"abbr":"b","content":"y"}])");
    size_t pos = 0;
    auto first = next_enterprise_item(items, pos);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->abbr, "a");
    // pos ends one past the accepted element. The first call skips index 0, returns index 1 and
    // leaves pos at 2. The second call returns index 3 and the third finds the end.
    EXPECT_EQ(pos, 2u);
    auto second = next_enterprise_item(items, pos);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->abbr, "b");
    EXPECT_FALSE(next_enterprise_item(items, pos).has_value());
    size_t zero = 0;
    // A value that is not an array yields nothing, even from position 0.
    EXPECT_FALSE(next_enterprise_item(json::Json::object(), zero).has_value());
}

}  // namespace
}  // namespace quorvel::commands
