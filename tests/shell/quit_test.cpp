// The quit path with a real database: what it still owes the files.

#include "shell/quit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "commands/bodies.hpp"
#include "commands/dispatcher.hpp"
#include "shell/shell_support.hpp"

using namespace quorvel;

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string, so
// files_holding counts it as not holding the text.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class QuitTest : public quorvel::testing::ShellFixture {
protected:
    QuitTest() : ShellFixture(/*open_database=*/true) {}

    // Runs one command through the dispatcher and flattens the outcome to a single string. It
    // gives "not handled" when no body takes the name, the reply text on success, or "error: "
    // plus the message, so each test compares one value.
    std::string answer(std::string_view name, std::string_view args) {
        auto r = commands::run_command(*app, bodies, name, commands::RequestArgs::from_json_text(args));
        if (!r) return "not handled";
        return r->ok() ? r->value().text : "error: " + r->error();
    }

    // Database files that hold `text`.
    std::vector<std::string> files_holding(const std::string& text) {
        std::vector<std::string> out;
        for (const char* name : {"quorvel.db", "quorvel.db-wal", "quorvel.db-shm"}) {
            if (read_file(tmp.path() / name).find(text) != std::string::npos) out.emplace_back(name);
        }
        return out;
    }

    // The lowest key-derivation costs keep vault_setup quick in a test.
    commands::CommandBodies bodies =
        commands::own_command_bodies({.paste = {}, .vault_kdf = {.t_cost = 1, .m_cost_kib = 64, .parallelism = 1}});
};

// The clip is stored as plain text before the vault exists, then encrypted. A reader's open
// transaction keeps the old page with the plain text in the write-ahead log. Quitting must still
// run the wipe that was left pending. Afterwards no database file may hold the marker, and the log
// must be emptied to zero bytes.
TEST_F(QuitTest, AWipeOfTheLogStillPendingRunsOnTheWayOut) {
    publish();
    const std::string plain = "PLAINTEXT-MARKER-91c2aa";
    {
        auto db = state().database.lock();
        auto st = db->prepare("INSERT INTO clips (kind, text, hash, created_at) VALUES ('text', ?1, 'h1', 1)");
        ASSERT_TRUE(st.ok() && st->bind_text(1, plain).ok() && st->run().ok());
    }
    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");

    // A reader elsewhere keeps the seal from emptying the log; it is gone by
    // the time the user quits.
    auto reader = db::Database::open_reader(tmp.path() / "quorvel.db");
    ASSERT_TRUE(reader.ok()) << reader.error();
    // In SQLite a plain BEGIN takes no lock until its first read. The SELECT is what pins this
    // reader's snapshot for the length of encrypt_clip.
    ASSERT_TRUE(reader->exec("BEGIN").ok());
    ASSERT_TRUE(reader->exec("SELECT count(*) FROM clips").ok());
    ASSERT_EQ(answer("encrypt_clip", R"({"id":1})"), "null");
    ASSERT_TRUE(reader->exec("COMMIT").ok());
    // The plain text must still be on disk here, or the quit checks below would prove nothing.
    ASSERT_FALSE(files_holding(plain).empty());

    shell::quit_application(*app);
    EXPECT_EQ(fp.shell.quit_code(), 0);
    EXPECT_EQ(files_holding(plain), std::vector<std::string>{});
    EXPECT_EQ(fs::file_size(tmp.path() / "quorvel.db-wal"), 0u);
}

}  // namespace
