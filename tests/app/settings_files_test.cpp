/*
 * Exercises the settings file on disk. write_settings_file writes the full text to
 * settings.json.tmp, makes it owner-only and renames it over settings.json. load_settings_file
 * reads the file back or, on any failure, returns the defaults for the given device name. An
 * invalid file is left in place and copied aside under a name that never overwrites an earlier
 * copy, with a warning that gives the copy's name but none of its content. Each test gets a fresh
 * temporary directory and a fake clock, and LoadSettingsTest also installs a real Logger writing
 * into that directory so its warnings can be read back.
 */
#include "app/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "app/logging.hpp"
#include "app/support.hpp"

namespace fs = std::filesystem;
using namespace quorvel;
using namespace quorvel::app;
using quorvel::testing::TempDir;

namespace {

// Reads every byte in binary mode so the text comes back exactly as written.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary ofstream is flushed and closed at the end of the full expression, so the file is
// complete before the next statement runs.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Keeps only the permission, setuid, setgid and sticky bits, so the result compares directly with
// octal values such as 0600.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sets every secret field and adds one peer, so a round trip proves that tokens, salts and peers
// are written and not just the defaults.
Settings sample() {
    Settings s = default_settings("书房电脑");
    s.sync.token = "secret-token";
    s.vault.salt = "c2FsdA==";
    s.sync.peers.push_back({"10.0.0.2:47421", "客厅", "10.0.0.2", 47421, true, 42});
    return s;
}

class SettingsFileTest : public ::testing::Test {
protected:
    TempDir tmp;
    FakeClock clock{1'797'179'160'000};  // 2026-12-13T16:26:00Z
    fs::path dir() const { return tmp.path(); }
    fs::path file() const { return dir() / "settings.json"; }
    fs::path temp_file() const { return dir() / "settings.json.tmp"; }
};

// The file must equal settings_file_text byte for byte and carry mode 0600, and no temporary file
// may remain. Reading it back must give an equal record.
TEST_F(SettingsFileTest, WritesTheWholeRecordPrivatelyAndReadsItBack) {
    ASSERT_TRUE(write_settings_file(dir(), sample()).ok());
    EXPECT_EQ(slurp(file()), settings_file_text(sample()));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_FALSE(fs::exists(temp_file()));
    EXPECT_EQ(load_settings_file(dir(), "DEV", clock), sample());
}

// The stale temporary is longer than the new text and world-readable. It must be truncated rather
// than appended to, and it must end up 0600 after the rename, so neither its old mode nor its
// trailing bytes survive.
TEST_F(SettingsFileTest, ALeftoverTemporaryFileIsOverwrittenAndMovedIntoPlace) {
    put(temp_file(), std::string(10000, 'x'));
    fs::permissions(temp_file(), fs::perms(0644));
    put(file(), "old");
    ASSERT_TRUE(write_settings_file(dir(), sample()).ok());
    EXPECT_EQ(slurp(file()), settings_file_text(sample()));
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_FALSE(fs::exists(temp_file()));
}

// Each failure message is a fixed prefix followed by the system error text. In the second case a
// directory sits at the temporary name, so the rename is never reached and settings.json keeps its
// old content.
TEST_F(SettingsFileTest, AFailedTemporaryWriteLeavesTheFileUntouched) {
    auto missing = write_settings_file(dir() / "gone", sample());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "写入设置失败: No such file or directory");

    put(file(), "previous");
    fs::create_directory(temp_file());
    auto blocked = write_settings_file(dir(), sample());
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error(), "写入设置失败: Is a directory");
    EXPECT_EQ(slurp(file()), "previous");
}

// When settings.json is a non-empty directory the rename fails. The complete temporary file stays
// on disk and the directory's contents are untouched, so the new text is not lost.
TEST_F(SettingsFileTest, AFailedRenameKeepsTheCompleteTemporaryFile) {
    fs::create_directory(file());
    put(file() / "inside", "keep");
    auto st = write_settings_file(dir(), sample());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "保存设置失败: Is a directory");
    EXPECT_EQ(slurp(temp_file()), settings_file_text(sample()));
    EXPECT_EQ(slurp(file() / "inside"), "keep");
}

// An empty path must not resolve against the working directory: with the working directory moved
// into the test folder, the write fails and the folder stays empty. The working directory is
// restored before any assertion, so a failing check cannot leave it changed.
TEST_F(SettingsFileTest, NoDataDirectoryNeverWritesIntoTheWorkingDirectory) {
    const fs::path cwd = fs::current_path();
    fs::current_path(dir());
    auto st = write_settings_file(fs::path(), sample());
    fs::current_path(cwd);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "写入设置失败: No such file or directory");
    EXPECT_TRUE(fs::is_empty(dir()));
}

// Start-up's read, with the log lines it leaves.
class LoadSettingsTest : public SettingsFileTest {
protected:
    std::shared_ptr<Logger> logger;
    std::shared_ptr<Logger> previous;
    void SetUp() override {
        // The logger writes under a logs subdirectory, so its file is never counted as a regular
        // file in dir() when a test counts the settings copies.
        auto started = Logger::start(dir() / "logs", std::make_shared<FakeClock>(), LevelFilter());
        ASSERT_TRUE(started.ok()) << started.error();
        logger = *started;
        previous = replace_installed_logger(logger);
    }
    void TearDown() override { replace_installed_logger(previous); }
    // Flushes before reading so that lines the logger still holds reach the file.
    std::string log_text() {
        logger->flush();
        return slurp(logger->current_file());
    }
};

// A missing file is the normal first start. The read returns defaults, creates no file and logs
// nothing.
TEST_F(LoadSettingsTest, AMissingFileGivesTheDefaultsSilently) {
    EXPECT_EQ(load_settings_file(dir(), "DEV", clock), default_settings("DEV"));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(log_text(), "");
}

// The three cases fail at different stages (parsing, UTF-8 and kind checks), yet each is handled
// alike. The original stays unchanged, an owner-only copy named settings.json.bad appears with no
// leftover .tmp, and the copy is removed afterwards so the next case gets the same plain name.
TEST_F(LoadSettingsTest, AnInvalidFileIsKeptAsBadAndNotChanged) {
    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Case> cases{
        {"not JSON", "{\"vault\":{\"salt\":\"only-copy\"}"},
        {"not UTF-8", "{\"sync\":{\"token\":\"\xff\"}}"},
        {"wrong kind", "{\"general\":{\"maxItems\":\"200\"},\"vault\":{\"salt\":\"s\"}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(file(), c.content);
        EXPECT_EQ(load_settings_file(dir(), "DEV", clock), default_settings("DEV"));
        EXPECT_EQ(slurp(file()), c.content);
        EXPECT_EQ(slurp(dir() / "settings.json.bad"), c.content);
        EXPECT_EQ(mode_of(dir() / "settings.json.bad"), 0600u);
        EXPECT_FALSE(fs::exists(dir() / "settings.json.bad.tmp"));
        fs::remove(dir() / "settings.json.bad");
    }
    const std::string log = log_text();
    EXPECT_NE(log.find(" WARN quorvel_lib: 设置文件无效，已改用默认设置；原文件已另存为 settings.json.bad\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("only-copy"), std::string::npos);  // no content of the file in the log
}

// Each unreadable file may hold the only salt of its time: no copy replaces
// an earlier one, not even twice within one second.
TEST_F(LoadSettingsTest, EveryBadCopyIsKept) {
    // The clock starts at the fixture's time and each step advances it before the load. The first
    // copy takes the plain name and the second a name carrying the UTC second. A third one 999 ms
    // later, still in that second, adds -2, and one more millisecond reaches the next second,
    // whose name is free.
    const std::vector<std::pair<int64_t, std::string>> starts{
        {0, "settings.json.bad"},
        {0, "settings.json.bad-20261213T162600Z"},
        {999, "settings.json.bad-20261213T162600Z-2"},
        {1, "settings.json.bad-20261213T162601Z"},
    };
    int n = 0;
    for (const auto& [advance_ms, name] : starts) {
        clock.advance_ms(advance_ms);
        const std::string content = "{\"vault\":{\"salt\":\"copy-" + std::to_string(++n) + "\"}";
        put(file(), content);
        EXPECT_EQ(load_settings_file(dir(), "DEV", clock), default_settings("DEV"));
        ASSERT_TRUE(fs::exists(dir() / name)) << name;
        EXPECT_EQ(slurp(dir() / name), content) << name;
        EXPECT_EQ(mode_of(dir() / name), 0600u) << name;
        EXPECT_NE(log_text().find("原文件已另存为 " + name + "\n"), std::string::npos) << name;
    }
    // Rereads every copy after all loads have run, proving that later copies never overwrote
    // earlier ones.
    n = 0;
    for (const auto& [advance_ms, name] : starts) {
        EXPECT_EQ(slurp(dir() / name), "{\"vault\":{\"salt\":\"copy-" + std::to_string(++n) + "\"}") << name;
    }
    size_t files = 0;
    // Only regular files count, so the logs directory is excluded and the total is the four copies
    // plus settings.json.
    for (const auto& entry : fs::directory_iterator(dir())) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, starts.size() + 1) << "the copies and settings.json, no temporary file";
}

// A member the program does not know never makes a valid file unreadable, so
// the vault's salt survives and no bad copy is made.
TEST_F(LoadSettingsTest, UnknownMembersNeverCostTheFile) {
    // The unknown member repeats a key and holds 2^64, one past the unsigned 64-bit range. Both
    // would be refused in a known field but are ignored here.
    const std::string text =
        R"({"vault":{"salt":"c2FsdA==","verifier":"v"},"future":{"k":1,"k":2,"n":18446744073709551616}})";
    put(file(), text);
    Settings want = default_settings("DEV");
    want.vault.salt = "c2FsdA==";
    want.vault.verifier = "v";
    EXPECT_EQ(load_settings_file(dir(), "DEV", clock), want);
    EXPECT_FALSE(fs::exists(dir() / "settings.json.bad"));
    EXPECT_EQ(log_text(), "");
}

// A read error, unlike bad content, makes no bad copy because there is no text to keep. The
// warning carries the system error message.
TEST_F(LoadSettingsTest, AnUnreadableFileGivesTheDefaultsWithAWarning) {
    fs::create_directory(file());
    EXPECT_EQ(load_settings_file(dir(), "DEV", clock), default_settings("DEV"));
    EXPECT_FALSE(fs::exists(dir() / "settings.json.bad"));
    EXPECT_NE(log_text().find(" WARN quorvel_lib: 读取设置文件失败，已改用默认设置: Is a directory\n"),
              std::string::npos);
}

// A pipe at the name would hold start-up in open() until something writes to
// it. The read must come back at once; should it not, the test opens the
// other end itself so the reader returns and the test fails instead of
// hanging.
TEST_F(LoadSettingsTest, APipeAtTheNameIsNotWaitedForAndStaysWhereItIs) {
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    std::promise<Settings> read;
    std::future<Settings> loaded = read.get_future();
    std::thread reader([&] { read.set_value(load_settings_file(dir(), "DEV", clock)); });
    // Thirty seconds is only a ceiling for a read that hangs; a passing read returns long before
    // it.
    const bool returned = loaded.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
        // Opening the write end releases a reader blocked in open(). O_CLOEXEC keeps the
        // descriptor out of any child process.
        const int writer = ::open(file().c_str(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) ::close(writer);
    }
    reader.join();
    EXPECT_TRUE(returned) << "the read waited for a writer";
    EXPECT_EQ(loaded.get(), default_settings("DEV"));
    // symlink_status looks at the name itself, so this checks that the FIFO is still there,
    // neither removed, replaced nor followed.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file())));
    EXPECT_FALSE(fs::exists(dir() / "settings.json.bad"));
    EXPECT_NE(log_text().find(" WARN quorvel_lib: 读取设置文件失败，已改用默认设置: 不是普通文件\n"), std::string::npos)
        << log_text();
}

}  // namespace
