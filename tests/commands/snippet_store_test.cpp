/*
 * Tests the snippet storage functions against a real SQLite database that each test creates fresh
 * in a temporary directory. The fixture opens the database and creates the command schema. Its
 * helpers wrap upsert_snippet and query_snippets and record failures without stopping the test.
 * The tests cover validation and trimming on save, updates by abbreviation and by id, deletion and
 * id reuse, LIKE-based search, ordering by use count and then save time, skipping of mistyped
 * rows, and the JSON text form.
 */
#include "commands/snippet_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/schema.hpp"
#include "db/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::commands {
namespace {

class SnippetStoreTest : public ::testing::Test {
protected:
    // Schema creation must succeed before any helper runs, since every helper reads or writes the
    // snippets table.
    void SetUp() override {
        auto opened = db::Database::open(dir_.path() / "quorvel.db");
        ASSERT_TRUE(opened.ok()) << opened.error();
        db_ = std::move(*opened);
        ASSERT_TRUE(create_command_schema(db_).ok());
    }

    // Answers the saved row's id, or -1 after recording a non-fatal failure so the test goes on.
    // The expected rows below show that now becomes updated_at.
    int64_t save(std::optional<int64_t> id, std::string_view abbr, std::string_view title,
                 std::string_view content, int64_t now = 1000) {
        auto r = upsert_snippet(db_, id, abbr, title, content, now);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : -1;
    }

    // An empty query lists every row.
    std::vector<Snippet> all(std::string_view query = "") {
        auto r = query_snippets(db_, query);
        EXPECT_TRUE(r.ok()) << r.error();
        return r.ok() ? *r : std::vector<Snippet>{};
    }

    // Keeps only the abbreviations, in the store's order, so ordering can be compared compactly.
    std::vector<std::string> abbrs(std::string_view query) {
        std::vector<std::string> out;
        for (const auto& s : all(query)) out.push_back(s.abbr);
        return out;
    }

    testing::TempDir dir_;
    db::Database db_;
};

// A second schema creation must succeed and keep the row saved before it.
TEST_F(SnippetStoreTest, SchemaIsIdempotentAndLeavesRowsAlone) {
    save(std::nullopt, "a", "", "x");
    ASSERT_TRUE(create_command_schema(db_).ok());
    EXPECT_EQ(all().size(), 1u);
}

TEST_F(SnippetStoreTest, UpsertTable) {
    struct Case {
        const char* name;
        std::optional<int64_t> id;
        std::string abbr, title, content;
        std::string error;  // empty: success
    };
    // Only the first case succeeds: a single space counts as content. Empty content, and an
    // abbreviation that is empty or only ASCII and ideographic whitespace, get the same message.
    const std::vector<Case> cases = {
        {"blank content is content", std::nullopt, "sp", "", " ", ""},
        {"empty content refused", std::nullopt, "e", "t", "", "缩写和内容不能为空"},
        {"blank abbreviation refused", std::nullopt, " \t\u3000", "t", "c", "缩写和内容不能为空"},
        {"empty abbreviation refused", std::nullopt, "", "t", "c", "缩写和内容不能为空"},
    };
    for (const auto& c : cases) {
        auto r = upsert_snippet(db_, c.id, c.abbr, c.title, c.content, 5);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.name << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
        }
    }
    // Exactly one row exists afterwards, so the refused saves wrote nothing.
    ASSERT_EQ(all().size(), 1u);
    EXPECT_EQ(all()[0].content, " ");
}

TEST_F(SnippetStoreTest, AbbreviationIsTrimmedTitleAndContentAreNot) {
    const int64_t id = save(std::nullopt, "\u3000 sig \n", "  Title ", " body\n", 42);
    const auto rows = all();
    ASSERT_EQ(rows.size(), 1u);
    // Fields are id, abbr, title, content, use count and updated_at. The abbreviation loses its
    // surrounding ASCII and ideographic whitespace, title and content keep theirs, the count
    // starts at 0 and updated_at takes 42.
    EXPECT_EQ(rows[0], (Snippet{id, "sig", "  Title ", " body\n", 0, 42}));
}

TEST_F(SnippetStoreTest, ConflictOnAbbreviationKeepsIdAndUseCount) {
    const int64_t other = save(std::nullopt, "other", "", "o");
    const int64_t id = save(std::nullopt, "sig", "t1", "c1", 10);
    ASSERT_TRUE(count_snippet_use(db_, id).ok());
    ASSERT_TRUE(count_snippet_use(db_, id).ok());

    // The update branch must answer the row it updated, not the connection's
    // last inserted row (here `other`'s neighbour).
    const int64_t again = save(std::nullopt, " sig ", "t2", "c2", 20);
    // With no id, " sig " trims to "sig", meets the existing row and updates it in place.
    EXPECT_EQ(again, id);
    EXPECT_NE(again, other);
    const auto rows = all("sig");
    ASSERT_EQ(rows.size(), 1u);
    // Title, content and updated_at take the new values, while the two recorded uses survive.
    EXPECT_EQ(rows[0], (Snippet{id, "sig", "t2", "c2", 2, 20}));
    // Still two rows, so the conflict inserted nothing.
    EXPECT_EQ(all().size(), 2u);
}

TEST_F(SnippetStoreTest, SaveByIdUpdatesThatRowOrAnswersTheIdForNone) {
    const int64_t id = save(std::nullopt, "a", "", "x", 1);
    ASSERT_TRUE(count_snippet_use(db_, id).ok());
    // Saving by id changes even the abbreviation, and the use count of 1 survives.
    EXPECT_EQ(save(id, "b", "T", "y", 9), id);
    EXPECT_EQ(all(), (std::vector<Snippet>{{id, "b", "T", "y", 1, 9}}));

    // An id with no row still answers that id and inserts nothing.
    EXPECT_EQ(save(999, "zz", "", "z"), 999);
    EXPECT_EQ(all().size(), 1u);
}

TEST_F(SnippetStoreTest, RenamingOntoAnExistingAbbreviationGivesTheDatabaseMessage) {
    const int64_t a = save(std::nullopt, "a", "", "x");
    save(std::nullopt, "b", "", "y");
    // Renaming row a onto the abbreviation "b" fails with SQLite's own constraint message, and
    // neither row takes the new content.
    auto r = upsert_snippet(db_, a, "b", "", "new", 7);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "UNIQUE constraint failed: snippets.abbr");
    const auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& s : rows) EXPECT_NE(s.content, "new");
}

TEST_F(SnippetStoreTest, IdsOfDeletedSnippetsAreNotGivenAgain) {
    const int64_t a = save(std::nullopt, "a", "", "x");
    ASSERT_TRUE(delete_snippet_row(db_, a).ok());
    ASSERT_TRUE(delete_snippet_row(db_, a).ok());  // no row: no failure
    // After the only row is deleted, a new save still gets a larger id than the deleted one.
    EXPECT_GT(save(std::nullopt, "a", "", "x"), a);
}

TEST_F(SnippetStoreTest, SearchMatchesAbbrTitleContentWithLikeRules) {
    save(std::nullopt, "sig", "", "Best regards", 1);
    save(std::nullopt, "addr", "HOME Address", "Street 1", 2);
    save(std::nullopt, "pct", "", "50% off", 3);
    save(std::nullopt, "cn", "问候", "您好", 4);

    EXPECT_EQ(abbrs("home"), (std::vector<std::string>{"addr"}));  // ASCII case ignored
    EXPECT_EQ(abbrs("REGARDS"), (std::vector<std::string>{"sig"}));
    EXPECT_EQ(abbrs("5_%"), (std::vector<std::string>{"pct"}));  // wildcards, not escaped
    EXPECT_EQ(abbrs("t_e"), (std::vector<std::string>{"addr"}));    // "Street"
    // The query is trimmed of ASCII and ideographic spaces before matching.
    EXPECT_EQ(abbrs(" 您好\u3000"), (std::vector<std::string>{"cn"}));
    EXPECT_TRUE(abbrs("nothing").empty());
    // A whitespace-only query trims to empty and lists all four rows.
    EXPECT_EQ(abbrs(" \u3000 ").size(), 4u);
}

TEST_F(SnippetStoreTest, MostUsedFirstThenLatestSaved) {
    const int64_t a = save(std::nullopt, "a", "", "x", 100);
    save(std::nullopt, "b", "", "x", 300);
    save(std::nullopt, "c", "", "x", 200);
    // All counts are 0, so the order falls to updated_at descending: 300, 200, 100.
    EXPECT_EQ(abbrs(""), (std::vector<std::string>{"b", "c", "a"}));
    ASSERT_TRUE(count_snippet_use(db_, a).ok());
    // One use lifts a above the others, whatever its save time.
    EXPECT_EQ(abbrs(""), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(all()[0].updated_at, 100);  // a use is not a save
}

TEST_F(SnippetStoreTest, RowsOfTheWrongTypesAreLeftOut) {
    save(std::nullopt, "good", "", "x", 1);
    ASSERT_TRUE(db_.exec("INSERT INTO snippets (abbr, content, used_count, updated_at) "
                         "VALUES ('bad', 'y', 'many', 2)")
                    .ok());
    ASSERT_TRUE(db_.exec("INSERT INTO snippets (abbr, content, updated_at) VALUES ('blob', x'00', 3)").ok());
    // A text used_count and a blob content are both skipped by the query, not reported as errors.
    EXPECT_EQ(abbrs(""), (std::vector<std::string>{"good"}));
}

TEST_F(SnippetStoreTest, MissingTableIsTheDatabaseMessage) {
    ASSERT_TRUE(db_.exec("DROP TABLE snippets").ok());
    auto r = query_snippets(db_, "");
    ASSERT_FALSE(r.ok());
    // The error is SQLite's message, passed through unchanged.
    EXPECT_EQ(r.error(), "no such table: snippets");
}

TEST_F(SnippetStoreTest, JsonFormKeepsKeyOrderAndWritesTextAsIs) {
    const std::vector<Snippet> list = {{7, "签名", "t", "a\"b", 3, 1700000000000}};
    // Keys are camelCase in a fixed order, non-ASCII text is written unescaped and quotes are
    // backslash-escaped. An empty list gives [].
    EXPECT_EQ(snippets_to_json_text(list),
              R"([{"id":7,"abbr":"签名","title":"t","content":"a\"b","usedCount":3,"updatedAt":1700000000000}])");
    EXPECT_EQ(snippets_to_json_text({}), "[]");
}

}  // namespace
}  // namespace quorvel::commands
