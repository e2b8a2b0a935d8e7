/*
 * Tests for the autostart entry helpers. desktop_exec_quote and parse_desktop_exec must round-trip
 * any path through an Exec line, and the parser must refuse forms it cannot take literally.
 * autostart_dir picks the folder from the config home and the home directory. An Autostart object
 * manages one desktop file: enable writes it, is_enabled checks that it is exactly our entry,
 * exists only checks that the file is there, and disable removes it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "platform/gtk/autostart.hpp"

namespace quorvel::platform::gtk {
namespace {

namespace fs = std::filesystem;

using quorvel::testing::TempDir;

using quorvel::testing::read_file;

// For each path, the quoted form must equal the expected Exec text, and parsing that text must
// give back exactly one argument equal to the original path.
TEST(DesktopExec, QuotesAndReadsBackAnyPath) {
    struct Case {
        const char* path;
        const char* exec;
    };
    // Besides the quote escapes, a '%' is doubled ("/100%/q" becomes "/100%%/q") and a newline is
    // written as backslash-n; non-ASCII characters pass through unchanged.
    const Case cases[] = {
        {"/usr/bin/quorvel", "\"/usr/bin/quorvel\""},
        {"/opt/My Apps/quorvel", "\"/opt/My Apps/quorvel\""},
        // Escapes for the quoting are themselves escaped as a string value:
        // a literal '$' is written "\\$", a backslash four times.
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a$b`c", "\"/a\\\\$b\\\\`c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/q", "\"/100%%/q\""},
        {"/line\nbreak", "\"/line\\nbreak\""},
        {"/拾墨台/quorvel", "\"/拾墨台/quorvel\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktop_exec_quote(c.path), c.exec) << c.path;
        auto args = parse_desktop_exec(desktop_exec_quote(c.path));
        ASSERT_TRUE(args) << c.path << ": " << args.error();
        EXPECT_EQ(*args, std::vector<std::string>{c.path});
    }
}

// Unquoted words split on spaces; a field code such as %U, an unclosed quote and a ';' each make
// the parse fail.
TEST(DesktopExec, ParsesOrRefusesOtherForms) {
    EXPECT_EQ(*parse_desktop_exec("/usr/bin/q --hidden"), (std::vector<std::string>{"/usr/bin/q", "--hidden"}));
    EXPECT_FALSE(parse_desktop_exec("/usr/bin/q %U"));
    EXPECT_FALSE(parse_desktop_exec("\"/usr/bin/q"));
    EXPECT_FALSE(parse_desktop_exec("/usr/bin/q;rm"));
}

// An absolute config home gives <config>/autostart; a missing or relative one falls back to
// <home>/.config/autostart; with no usable config home and no home there is no folder.
TEST(AutostartDir, ConfigHomeFirstThenHome) {
    EXPECT_EQ(autostart_dir("/c", "/h"), fs::path("/c/autostart"));
    EXPECT_EQ(autostart_dir(std::nullopt, "/h"), fs::path("/h/.config/autostart"));
    EXPECT_EQ(autostart_dir("relative", "/h"), fs::path("/h/.config/autostart"));
    EXPECT_EQ(autostart_dir(std::string(), std::nullopt), std::nullopt);
}

TEST(Autostart, EnableQueryDisable) {
    TempDir dir;
    const fs::path exe = "/opt/Quorvel App/quorvel";
    // The autostart subfolder does not exist yet, so enable has to create it.
    Autostart a(dir.path() / "autostart" / "quorvel.desktop", "Quorvel", exe);

    EXPECT_FALSE(*a.is_enabled());
    ASSERT_TRUE(a.enable());
    EXPECT_TRUE(*a.is_enabled());
    const std::string text = read_file(a.file());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=\"/opt/Quorvel App/quorvel\"\n"), std::string::npos);
    // After enable, no leftover file with a ".tmp" suffix may remain next to the entry.
    EXPECT_FALSE(fs::exists(a.file().string() + ".tmp"));

    // Enabling again rewrites nothing visible; disabling twice is fine.
    ASSERT_TRUE(a.enable());
    // disable deletes the file, so afterwards both is_enabled and exists report false.
    ASSERT_TRUE(a.disable());
    EXPECT_FALSE(*a.is_enabled());
    EXPECT_FALSE(*a.exists());
    // Disabling when the file is already gone still succeeds.
    EXPECT_TRUE(a.disable());
}

// A file at our path with a different Exec, an extra argument, Hidden=true, the GNOME disable key
// or another group counts as present but not enabled; enable must overwrite it, and disable must
// delete it.
TEST(Autostart, AnEntryOfOurNameThatStartsSomethingElseIsReplacedOrRemovedWhole) {
    TempDir dir;
    fs::create_directories(dir.path());
    const fs::path file = dir.path() / "quorvel.desktop";
    Autostart a(file, "Quorvel", "/usr/bin/quorvel");
    // The temporary ofstream truncates the file, writes, and closes at the end of the statement,
    // so the file is complete before the next check.
    const auto write = [&](const std::string& body) { std::ofstream(file) << body; };

    write("[Desktop Entry]\nType=Application\nExec=/usr/bin/quorvel\n");
    EXPECT_TRUE(*a.is_enabled());
    for (const char* other : {
             "[Desktop Entry]\nExec=/old/place/quorvel\n",
             "[Desktop Entry]\nExec=/usr/bin/quorvel --minimised\n",
             "[Desktop Entry]\nExec=/usr/bin/quorvel\nHidden=true\n",
             "[Desktop Entry]\nExec=/usr/bin/quorvel\nX-GNOME-Autostart-enabled=false\n",
             "[Other]\nExec=/usr/bin/quorvel\n",
         }) {
        SCOPED_TRACE(other);
        write(other);
        EXPECT_FALSE(*a.is_enabled());
        EXPECT_TRUE(*a.exists());
        ASSERT_TRUE(a.enable());
        EXPECT_TRUE(*a.is_enabled());
        // The foreign content is written again so that disable is tested on an entry that is not
        // ours.
        write(other);
        ASSERT_TRUE(a.disable());
        EXPECT_FALSE(*a.exists());
    }
}

// A plain file named blocker sits where a folder must be created, so enable cannot create the
// parent; its error has to name that path.
TEST(Autostart, EnableFailsWhereTheFolderCannotBeMade) {
    TempDir dir;
    std::ofstream(dir.path() / "blocker") << "a file, not a folder";
    Autostart a(dir.path() / "blocker" / "autostart" / "quorvel.desktop", "Quorvel", "/usr/bin/quorvel");
    Status st = a.enable();
    EXPECT_FALSE(st);
    EXPECT_NE(st.error().find("blocker"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::platform::gtk
