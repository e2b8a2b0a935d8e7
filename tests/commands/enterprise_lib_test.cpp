/*
 * Runs the enterprise library commands through the app fixture. import_enterprise_lib takes the
 * file text under a "json" argument, stores the library in app_meta under the key 'enterprise_lib'
 * with the clock's current time, and turns its items into snippets. get_enterprise_lib answers the
 * stored form, or null before any import. The tests fix which items are stored and which become
 * snippets, and show that a re-import keeps use counts. They also show that text that is not JSON
 * leaves the stored library as it was, and that a failing store adds no snippet.
 */
#include "commands/enterprise_lib.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "commands/app_fixture.hpp"

namespace quorvel::commands {
namespace {

class EnterpriseLibTest : public testing::AppFixture {
protected:
    CommandResult import(const json::Json& file) {
        // The command takes the document as a string, so the file is serialized first and then
        // wrapped in the argument object.
        return run("import_enterprise_lib", json::Json{{"json", file.dump()}}.dump());
    }

    // abbr -> {title, content, usedCount}
    std::map<std::string, std::string> snippets() {
        std::map<std::string, std::string> out;
        // Each snippet is joined into one "title|content|count" string keyed by abbr. One map
        // comparison then checks all three values, whatever order the list answers in.
        for (const auto& s : answer_json("list_snippets", R"({"query":""})")) {
            out[s["abbr"].get<std::string>()] = s["title"].get<std::string>() + "|" +
                                                s["content"].get<std::string>() + "|" +
                                                std::to_string(s["usedCount"].get<int64_t>());
        }
        return out;
    }
};

// Before any import, the answer is the literal null rather than an empty library.
TEST_F(EnterpriseLibTest, NothingBeforeTheFirstImport) { EXPECT_EQ(answer("get_enterprise_lib"), "null"); }

TEST_F(EnterpriseLibTest, ImportTable) {
    // These are two snippets of the user's own. One shares the abbr "dup" with an imported item,
    // to show what an import does to it.
    ASSERT_EQ(answer("save_snippet", R"({"abbr":"own","title":"mine","content":"kept"})"), "1");
    ASSERT_EQ(answer("save_snippet", R"({"abbr":"dup","title":"mine","content":"replaced"})"), "2");

    const json::Json file = {
        {"version", "3.2"},
        {"updatedAt", 1},  // the file's own time is never used
        {"items",
         {
             {{"abbr", "n"}, {"title", 12}, {"content", "numeric title"}},
             {{"abbr", "none"}, {"content", "no title"}},
             {{"abbr", "gone"}, {"title", "no content"}},
             {{"abbr", 5}, {"content", "numeric abbr"}},
             "not an object",
             {{"abbr", "empty"}, {"title", "t"}, {"content", ""}},
             {{"abbr", " dup "}, {"title", "first"}, {"content", "1"}},
             {{"abbr", "dup"}, {"title", "second"}, {"content", "2"}, {"extra", true}},
         }},
    };
    // The clock is set so the stored updatedAt can be checked against a known value instead of the
    // file's own 1.
    clock_->set_ms(1'800'000'000'000);
    ASSERT_TRUE(import(file).ok());

    // Stored untrimmed, refused-by-the-store items included, others dropped;
    // keys in byte order.
    EXPECT_EQ(answer("get_enterprise_lib"),
              R"({"items":[{"abbr":"n","content":"numeric title","title":""},)"
              R"({"abbr":"none","content":"no title","title":""},)"
              R"({"abbr":"empty","content":"","title":"t"},)"
              R"({"abbr":" dup ","content":"1","title":"first"},)"
              R"({"abbr":"dup","content":"2","title":"second"}],)"
              R"("updatedAt":1800000000000,"version":"3.2"})");

    // The later duplicate wins; the user's own snippet stays; an empty content
    // makes no snippet.
    EXPECT_EQ(snippets(), (std::map<std::string, std::string>{{"dup", "second|2|0"},
                                                              {"n", "|numeric title|0"},
                                                              {"none", "|no title|0"},
                                                              {"own", "mine|kept|0"}}));
}

TEST_F(EnterpriseLibTest, ReimportKeepsUseCountsAndMovesTheTime) {
    const json::Json file = {{"version", "1"}, {"items", {{{"abbr", "a"}, {"content", "x"}}}}};
    ASSERT_TRUE(import(file).ok());
    // The use count is set directly in the table, since no command here raises it.
    exec("UPDATE snippets SET used_count = 4");
    clock_->advance_ms(5000);
    ASSERT_TRUE(import(file).ok());
    EXPECT_EQ(snippets(), (std::map<std::string, std::string>{{"a", "|x|4"}}));
    // The clock's start plus the 5000 ms advance gives 1'700'000'005'000, so the fixture clock
    // starts at 1'700'000'000'000.
    EXPECT_EQ(answer_json("get_enterprise_lib")["updatedAt"], 1'700'000'005'000);
}

// Each of these documents imports successfully with no items. A non-string version falls back to
// "1.0", and an empty string version is kept. The stored time is the clock's.
TEST_F(EnterpriseLibTest, DocumentsWithoutTheExpectedShape) {
    struct Case {
        const char* file;
        const char* stored;
    };
    const Case cases[] = {
        {"[]", R"({"items":[],"updatedAt":1700000000000,"version":"1.0"})"},
        {R"({"version":2})", R"({"items":[],"updatedAt":1700000000000,"version":"1.0"})"},
        {R"({"version":"","items":"x"})", R"({"items":[],"updatedAt":1700000000000,"version":""})"},
    };
    for (const Case& c : cases) {
        // Each import answers "null" and replaces what the previous case stored.
        ASSERT_EQ(answer("import_enterprise_lib", json::Json{{"json", c.file}}.dump()), "null") << c.file;
        EXPECT_EQ(answer("get_enterprise_lib"), c.stored) << c.file;
    }
}

TEST_F(EnterpriseLibTest, TextThatIsNotJsonChangesNothing) {
    // A library is imported first, so there is a stored text to compare after the failed import.
    ASSERT_TRUE(import({{"version", "1"}, {"items", json::Json::array()}}).ok());
    const std::string before = answer("get_enterprise_lib");
    const std::string r = answer("import_enterprise_lib", R"({"json":"{\"items\": ["})");
    EXPECT_EQ(r.rfind("error: JSON 解析失败: ", 0), 0u) << r;
    EXPECT_NE(r.find("line 1"), std::string::npos) << r;
    EXPECT_EQ(answer("get_enterprise_lib"), before);
}

TEST_F(EnterpriseLibTest, StorageFailureTouchesNoSnippet) {
    // Dropping app_meta makes storing the library fail. Both import and get answer the database's
    // message after "error: ".
    exec("DROP TABLE app_meta");
    EXPECT_EQ(answer("import_enterprise_lib", R"({"json":"{\"items\":[{\"abbr\":\"a\",\"content\":\"x\"}]}"})"),
              "error: no such table: app_meta");
    // No snippet from the file appears, so a failed store leaves the snippet table as it was.
    EXPECT_EQ(answer("list_snippets", R"({"query":""})"), "[]");
    EXPECT_EQ(answer("get_enterprise_lib"), "error: no such table: app_meta");
}

TEST_F(EnterpriseLibTest, StoredTextThatIsNotJsonIsTheReadersMessage) {
    // A stored value that is not JSON reaches get_enterprise_lib's reader directly. Its error
    // carries the stored reader's message, not the import prefix.
    exec("INSERT INTO app_meta (key, value) VALUES ('enterprise_lib', 'oops')");
    const std::string r = answer("get_enterprise_lib");
    EXPECT_EQ(r.rfind("error: ", 0), 0u);
    EXPECT_EQ(r.find("JSON 解析失败"), std::string::npos) << r;
}

}  // namespace
}  // namespace quorvel::commands
