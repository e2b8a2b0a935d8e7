/*
 * Tests download_destination(folder, suggested name, exists predicate). It keeps only the base
 * name of the suggestion, uses "download" when nothing usable is left, and adds " (n)" from 2
 * upward until the predicate reports the name free.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/gtk/downloads.hpp"

namespace quorvel::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Slashes and backslashes both separate parts, so only the last part survives; an empty name, ".."
// or a trailing separator leaves nothing, giving "download".
TEST(DownloadDestination, KeepsOnlyABaseNameInsideTheFolder) {
    const fs::path dir = "/home/u/Downloads";
    // No name is taken, so each case shows only the base-name rule.
    const auto none = [](const fs::path&) { return false; };
    const struct {
        const char* suggested;
        const char* expected;
    } cases[] = {
        {"enterprise_snippets_1.0.json", "enterprise_snippets_1.0.json"},
        {"../../.bashrc", ".bashrc"},
        {"/etc/passwd", "passwd"},
        {"a\\b\\c.json", "c.json"},
        {"", "download"},
        {"..", "download"},
        {"dir/", "download"},
        {"片段库.json", "片段库.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(download_destination(dir, c.suggested, none), dir / c.expected) << c.suggested;
}

TEST(DownloadDestination, NeverTakesANameInUse) {
    const fs::path dir = "/d";
    std::set<fs::path> taken = {"/d/lib.json", "/d/lib (2).json", "/d/.hidden", "/d/notes"};
    const auto exists = [&](const fs::path& p) { return taken.count(p) > 0; };
    // lib.json and "lib (2).json" are taken, so the counter goes on to 3 before the extension.
    EXPECT_EQ(download_destination(dir, "lib.json", exists), "/d/lib (3).json");
    // A leading-dot name and a name without a dot get the counter at the end: ".hidden (2)",
    // "notes (2)".
    EXPECT_EQ(download_destination(dir, ".hidden", exists), "/d/.hidden (2)");
    EXPECT_EQ(download_destination(dir, "notes", exists), "/d/notes (2)");
    EXPECT_EQ(download_destination(dir, "other.json", exists), "/d/other.json");
}

}  // namespace
}  // namespace quorvel::platform::gtk
