#include "commands/vault.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.hpp"
#include "commands/app_fixture.hpp"
#include "commands/vault_crypto.hpp"
#include "db/checkpoints.hpp"

namespace quorvel::commands {
namespace {

namespace fs = std::filesystem;

std::string id_args(int64_t id) { return "{\"id\":" + std::to_string(id) + "}"; }

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class VaultTest : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        text_ = insert_clip({.text = "my secret note", .html = "<i>my secret note</i>", .created_at = 1});
        plain_ = insert_clip({.text = "public text", .created_at = 2});
        image_ = insert_clip({.kind = "image", .bytes = 10, .created_at = 3});
        files_ = insert_clip({.kind = "files", .text = "a.txt", .files = R"(["/tmp/a.txt"])", .created_at = 4});
        html_only_ = insert_clip({.text = "", .html = "<b>only html</b>", .created_at = 5});
    }

    int64_t text_ = 0, plain_ = 0, image_ = 0, files_ = 0, html_only_ = 0;
};

TEST_F(VaultTest, StateTable) {
    struct Step {
        std::string command;
        std::string args;
        std::string answer;
    };
    const std::string pw = R"({"password":"secret1"})";
    const std::vector<Step> steps = {
        {"vault_status", "{}", R"({"configured":false,"unlocked":false})"},
        {"encrypt_clip", id_args(text_), "error: VAULT_LOCKED"},
        // Locked comes before the row is looked at.
        {"encrypt_clip", id_args(999), "error: VAULT_LOCKED"},
        {"encrypt_clip", id_args(image_), "error: VAULT_LOCKED"},
        {"decrypt_clip", id_args(plain_), "error: VAULT_LOCKED"},
        {"vault_unlock", pw, "error: 尚未设置主密码"},
        {"vault_lock", "{}", "null"},
        {"vault_setup", R"({"password":"12345"})", "error: 主密码至少 6 位"},
        {"vault_setup", R"({"password":"\u200b1234"})", "error: 主密码至少 6 位"},
        {"vault_setup", pw, "null"},
        {"vault_status", "{}", R"({"configured":true,"unlocked":true})"},
        {"vault_setup", pw, "error: 主密码已设置，如需更换请先清除（会丢失已加密片段）"},
        {"encrypt_clip", id_args(999), "error: 片段不存在"},
        {"encrypt_clip", id_args(image_), "error: 仅文本片段支持加密"},
        {"encrypt_clip", id_args(files_), "error: 仅文本片段支持加密"},
        {"encrypt_clip", id_args(html_only_), "error: 仅文本片段支持加密"},
        {"encrypt_clip", id_args(text_), "null"},
        {"decrypt_clip", id_args(text_), R"("my secret note")"},
        {"decrypt_clip", id_args(plain_), R"("public text")"},
        {"decrypt_clip", id_args(999), "error: 片段不存在"},
        {"vault_lock", "{}", "null"},
        {"vault_status", "{}", R"({"configured":true,"unlocked":false})"},
        {"decrypt_clip", id_args(text_), "error: VAULT_LOCKED"},
        {"vault_unlock", R"({"password":"secret2"})", "false"},
        {"vault_unlock", R"({"password":" secret1"})", "false"},  // not trimmed
        {"vault_status", "{}", R"({"configured":true,"unlocked":false})"},
        {"vault_unlock", pw, "true"},
        {"vault_unlock", R"({"password":"wrong-one"})", "false"},
        {"vault_status", "{}", R"({"configured":true,"unlocked":true})"},  // a held key stays
        {"decrypt_clip", id_args(text_), R"("my secret note")"},
    };
    for (const Step& s : steps) EXPECT_EQ(answer(s.command, s.args), s.answer) << s.command << " " << s.args;
}

TEST_F(VaultTest, SetupWritesSaltAndVerifierToTheSettingsFile) {
    ASSERT_EQ(answer("vault_setup", R"({"password":"密码密码密码"})"), "null");  // 6 characters, 18 bytes
    const json::Json file = json::Json::parse(read_file(data_dir() / "settings.json"));
    const std::string salt = file["vault"]["salt"];
    const std::string verifier = file["vault"]["verifier"];
    EXPECT_EQ(salt.size(), 24u);
    EXPECT_EQ(salt.substr(22), "==");
    EXPECT_EQ(base64::decode(salt)->size(), 16u);
    EXPECT_TRUE(std::regex_match(verifier, std::regex("[0-9a-f]{64}")));
    EXPECT_EQ(state().live_settings.lock()->vault.salt, salt);

    // The verifier is that of the key the password derives.
    auto key = derive_vault_key("密码密码密码", salt, testing::kTestKdf);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(vault_verifier(*key), verifier);
    EXPECT_EQ(state().vault_key.lock()->get(), *key);
}

TEST_F(VaultTest, BlankPasswordOfSixIsAcceptedUntrimmed) {
    ASSERT_EQ(answer("vault_setup", R"({"password":"      "})"), "null");
    ASSERT_EQ(answer("vault_lock"), "null");
    EXPECT_EQ(answer("vault_unlock", R"({"password":""})"), "false");
    EXPECT_EQ(answer("vault_unlock", R"({"password":"      "})"), "true");
}

TEST_F(VaultTest, SealedRowFields) {
    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");
    const std::string old_hash = column(text_, "hash");
    ASSERT_EQ(answer("encrypt_clip", id_args(text_)), "null");

    const std::string sealed = column(text_, "text");
    EXPECT_TRUE(base64::decode(sealed).ok());
    EXPECT_EQ(sealed.size(), 4 * ((28 + std::string("my secret note").size() + 2) / 3));
    EXPECT_EQ(column(text_, "html"), "");
    EXPECT_EQ(column(text_, "encrypted"), "1");
    EXPECT_EQ(column(text_, "hash"), crypto::sha256_hex(std::string("vault|") + sealed));
    EXPECT_NE(column(text_, "hash"), old_hash);
    EXPECT_EQ(column(text_, "kind"), "text");
    EXPECT_EQ(column(text_, "created_at"), "1");

    // A second seal changes nothing.
    ASSERT_EQ(answer("encrypt_clip", id_args(text_)), "null");
    EXPECT_EQ(column(text_, "text"), sealed);

    // The page sees a sealed record.
    const json::Json dto = answer_json("get_clip", id_args(text_));
    EXPECT_EQ(dto["preview"], "加密片段");
    EXPECT_EQ(dto["encrypted"], true);
    EXPECT_EQ(dto["text"], sealed);
}

TEST_F(VaultTest, DamagedSealedTexts) {
    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");
    ASSERT_EQ(answer("encrypt_clip", id_args(text_)), "null");
    std::string sealed = column(text_, "text");

    const auto set_text = [&](const std::string& t) {
        auto db = state().database.lock();
        auto st = db->prepare("UPDATE clips SET text = ?1 WHERE id = ?2");
        ASSERT_TRUE(st.ok());
        ASSERT_TRUE(st->bind_text(1, t).ok());
        ASSERT_TRUE(st->bind_int64(2, text_).ok());
        ASSERT_TRUE(st->run().ok());
    };
    std::string tampered = sealed;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    set_text(tampered);
    EXPECT_EQ(answer("decrypt_clip", id_args(text_)), "error: 解密失败：主密码不正确或数据已损坏");
    set_text(base64::encode(std::string(12, 'x')));  // 16 characters
    EXPECT_EQ(answer("decrypt_clip", id_args(text_)), "error: 密文过短");
    set_text(sealed + " ");
    EXPECT_EQ(answer("decrypt_clip", id_args(text_)), "error: 密文格式损坏");
    set_text(sealed);
    EXPECT_EQ(answer("decrypt_clip", id_args(text_)), R"("my secret note")");
}

TEST_F(VaultTest, ACorruptSaltFailsEveryUnlock) {
    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");
    state().live_settings.lock()->vault.salt = "not base64";
    EXPECT_EQ(answer("vault_unlock", R"({"password":"secret1"})"), "error: 主密码盐值损坏");
    state().live_settings.lock()->vault.salt = base64::encode(std::string_view("short"));
    EXPECT_EQ(answer("vault_unlock", R"({"password":"secret1"})"), "error: 密钥派生失败: salt is too short");
    EXPECT_EQ(answer("vault_status"), R"({"configured":true,"unlocked":true})");  // a held key stays
}

TEST_F(VaultTest, FailedSettingsWriteLeavesTheVaultSetUpButLocked) {
    // A file where the data directory should be: the settings cannot be written.
    std::ofstream(data_dir()) << "in the way";
    const std::string r = answer("vault_setup", R"({"password":"secret1"})");
    EXPECT_EQ(r.rfind("error: 写入设置失败: ", 0), 0u) << r;
    EXPECT_EQ(answer("vault_status"), R"({"configured":true,"unlocked":false})");
    EXPECT_EQ(answer("vault_unlock", R"({"password":"secret1"})"), "true");
}

TEST_F(VaultTest, SealingLeavesNoPlainTextInTheDatabaseFiles) {
    const std::string marker = "PLAINTEXT-MARKER-7f3a9c";
    std::string big;
    for (int i = 0; i < 400; ++i) big += marker + " ";  // spills onto overflow pages
    const int64_t small = insert_clip({.text = marker, .created_at = 10});
    const int64_t large = insert_clip({.text = big, .created_at = 11});
    // Settle the rows into the main file, as an earlier checkpoint would. Some
    // SQLite builds default to secure_delete; this connection does not.
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
    exec("PRAGMA secure_delete = OFF");
    ASSERT_NE(read_file(dir_.path() / "quorvel.db").find(marker), std::string::npos);

    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");
    ASSERT_EQ(answer("encrypt_clip", id_args(small)), "null");
    ASSERT_EQ(answer("encrypt_clip", id_args(large)), "null");

    EXPECT_EQ(read_file(dir_.path() / "quorvel.db").find(marker), std::string::npos);
    EXPECT_EQ(read_file(dir_.path() / "quorvel.db-wal").find(marker), std::string::npos);
    EXPECT_EQ(answer("decrypt_clip", id_args(large)), json::Json(big).dump());

    // The connection's own setting is put back.
    auto db = state().database.lock();
    auto st = db->prepare("PRAGMA secure_delete");
    ASSERT_TRUE(st.ok());
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->column_int64(0), 0);
}

// Every run of three characters of the plain text, and the same lower-cased
// as the search table keeps them, that none of `others` holds.
std::set<std::string> own_trigrams(const std::string& plain, const std::string& folded,
                                   const std::vector<std::string>& others) {
    std::set<std::string> out;
    for (const std::string* t : {&plain, &folded}) {
        std::vector<size_t> starts;  // of each character
        for (size_t i = 0; i < t->size(); ++i) {
            if ((static_cast<unsigned char>((*t)[i]) & 0xC0) != 0x80) starts.push_back(i);
        }
        starts.push_back(t->size());
        for (size_t c = 0; c + 3 < starts.size(); ++c) {
            std::string tri = t->substr(starts[c], starts[c + 3] - starts[c]);
            bool shared = false;
            for (const std::string& o : others) shared = shared || o.find(tri) != std::string::npos;
            if (!shared) out.insert(tri);
        }
    }
    return out;
}

// What of `needles` the database's files hold, named "<file>: <needle>".
std::vector<std::string> found_in_database_files(const fs::path& dir, const std::set<std::string>& needles) {
    std::vector<std::string> found;
    for (const char* name : {"quorvel.db", "quorvel.db-wal", "quorvel.db-shm"}) {
        const std::string bytes = read_file(dir / name);
        for (const std::string& n : needles) {
            if (bytes.find(n) != std::string::npos) found.push_back(std::string(name) + ": " + n);
        }
    }
    return found;
}

std::vector<int64_t> listed_ids(const json::Json& list) {
    std::vector<int64_t> ids;
    for (const auto& c : list) ids.push_back(c["id"].get<int64_t>());
    return ids;
}

TEST_F(VaultTest, SealingLeavesNoTrigramOfThePlainTextInTheDatabaseFiles) {
    // Every three characters in a row hold one that no word, number, hash or
    // Base64 text of this history holds: a trigram of it found in the files
    // can only be left over from it.
    const std::string plain = "Qx~Vk!Zp#Jw%Ry&Tm*Bn^Gd|Hs$Lf?Cz<Ea>Ni{Yb}Ωu[Ko]";
    const std::string folded = "qx~vk!zp#jw%ry&tm*bn^gd|hs$lf?cz<ea>ni{yb}ωu[ko]";
    const char* const words[] = {"meeting", "invoice", "Project", "deadline", "git", "commit", "42",
                                 "会议",    "error:",  "SELECT",  "https://example.com/a?b=1"};
    std::vector<std::string> others;
    const auto add_rows = [&](int n) {
        for (int i = 0; i < n; ++i) {
            std::string text = "row " + std::to_string(others.size());
            for (size_t w = 0; w < 3 + others.size() % 9; ++w) text += std::string(" ") + words[(others.size() + w * 7) % 11];
            others.push_back(text);
            insert_clip({.text = text, .created_at = static_cast<int64_t>(100 + others.size())});  // one commit each
        }
    };
    const std::string search = R"({"query":"meeting","kind":"all","limit":500})";

    add_rows(40);
    (void)answer("list_clips", search);
    const std::set<std::string> own = own_trigrams(plain, folded, others);
    ASSERT_EQ(own.size(), 2u * 46u);
    ASSERT_EQ(found_in_database_files(dir_.path(), own), std::vector<std::string>{});

    const int64_t sealed = insert_clip({.text = plain, .created_at = 1000});
    add_rows(30);
    exec("PRAGMA wal_checkpoint(PASSIVE)");  // as the checkpoint thread does: the index reaches the main file
    exec("DELETE FROM clips WHERE id IN (SELECT id FROM clips ORDER BY created_at LIMIT 10)");  // pruning
    add_rows(30);
    const std::vector<int64_t> hits = listed_ids(answer_json("list_clips", search));
    ASSERT_GT(hits.size(), 10u);
    ASSERT_GT(found_in_database_files(dir_.path(), own).size(), 40u);  // the index holds its trigrams
    {
        auto db = state().database.lock();
        auto segments = db->prepare("SELECT count(DISTINCT segid) FROM clips_search_idx");
        ASSERT_TRUE(segments.ok() && *segments->step());
        ASSERT_GT(segments->column_int64(0), 1);
    }

    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");
    ASSERT_EQ(answer("encrypt_clip", id_args(sealed)), "null");

    EXPECT_EQ(found_in_database_files(dir_.path(), own), std::vector<std::string>{});
    EXPECT_EQ(found_in_database_files(dir_.path(), {plain, folded}), std::vector<std::string>{});
    // The index still finds everything else; the sealed row is listed by
    // every search, as sealed rows are.
    std::vector<int64_t> after = listed_ids(answer_json("list_clips", search));
    std::erase(after, sealed);
    EXPECT_EQ(after, hits);
    EXPECT_EQ(answer("decrypt_clip", id_args(sealed)), json::Json(plain).dump());
}

TEST_F(VaultTest, SealingTimeAfterTimeKeepsTheSearchTableWhole) {
    // A way of forgetting a text that leaves something behind in the search
    // table with every seal (FTS5's 'optimize' adds two levels to the index
    // on SQLite 3.40, and 2,000 make the table corrupt) would in the end fail
    // every capture.
    exec("PRAGMA synchronous = OFF");  // speed only
    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");
    // Stored one by one, as captures are: the index has several levels.
    for (int i = 0; i < 100; ++i) {
        insert_clip({.text = "kept " + std::to_string(i) + " the meeting invoice project deadline", .created_at = i});
    }
    for (int i = 0; i < 1100; ++i) {
        const int64_t id = insert_clip({.text = "note " + std::to_string(i), .created_at = 100 + i});
        ASSERT_EQ(answer("encrypt_clip", id_args(id)), "null") << "seal " << i;
    }
    exec("INSERT INTO clips_search(clips_search) VALUES ('integrity-check')");
    const int64_t later = insert_clip({.text = "a later capture", .created_at = 5000});
    const json::Json hits = answer_json("list_clips", R"({"query":"later capture","kind":"text","limit":1})");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["id"], later);
}

TEST_F(VaultTest, AWipeAReaderHoldsUpIsRunByTheCheckpointThreadOnceTheReaderIsGone) {
    const std::string plain = "PLAINTEXT-MARKER-4e1d0b";
    const int64_t id = insert_clip({.text = plain, .created_at = 10});
    ASSERT_EQ(answer("vault_setup", R"({"password":"secret1"})"), "null");
    const auto files_holding_plain = [&] { return found_in_database_files(dir_.path(), {plain}).size(); };

    // A reader elsewhere (another process, a backup tool) in the middle of its reads.
    auto reader = db::Database::open_reader(dir_.path() / "quorvel.db");
    ASSERT_TRUE(reader.ok()) << reader.error();
    ASSERT_TRUE(reader->exec("BEGIN").ok());
    ASSERT_TRUE(reader->exec("SELECT count(*) FROM clips").ok());

    // The seal is done; the wipe of the log is not.
    ASSERT_EQ(answer("encrypt_clip", id_args(id)), "null");
    EXPECT_EQ(column(id, "encrypted"), "1");
    EXPECT_TRUE(state().log_wipe.pending());
    EXPECT_GT(files_holding_plain(), 0u);

    // The checkpoint thread's loop on a connection of its own, as the program
    // runs it. No copy is due (nothing attached), so only the wipe runs; each
    // pause of the loop moves the clock.
    db::WalCheckpoints checkpoints(*clock_);
    auto own = db::Database::open_existing(dir_.path() / "quorvel.db");
    ASSERT_TRUE(own.ok()) << own.error();
    std::atomic<bool> stop{false};
    std::thread loop([&] { db::run_checkpoint_loop(checkpoints, *own, *clock_, &stop, &state().log_wipe); });
    // Bounded only so that a loop that never wipes fails instead of hanging.
    const auto wait_for = [](const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    };
    const int64_t start = clock_->now_ms();
    wait_for([&] { return clock_->now_ms() > start + 5 * checkpoints.timings().quiet_ms; });
    EXPECT_TRUE(state().log_wipe.pending());  // several tries while the reader stays
    EXPECT_GT(files_holding_plain(), 0u);

    ASSERT_TRUE(reader->exec("COMMIT").ok());
    wait_for([&] { return !state().log_wipe.pending(); });
    stop = true;
    loop.join();
    EXPECT_FALSE(state().log_wipe.pending());
    EXPECT_EQ(fs::file_size(dir_.path() / "quorvel.db-wal"), 0u);
    EXPECT_EQ(files_holding_plain(), 0u);
    EXPECT_EQ(answer("decrypt_clip", id_args(id)), json::Json(plain).dump());
}

class VaultRealCostTest : public testing::AppFixture {};

TEST_F(VaultRealCostTest, SetupAndUnlockWithTheProductParameters) {
    bodies_ = own_command_bodies();  // Argon2id 19456 KiB, 2 passes, 1 lane
    ASSERT_EQ(answer("vault_setup", R"({"password":"correct horse"})"), "null");
    const std::string salt = state().live_settings.lock()->vault.salt;
    auto key = crypto::argon2id("correct horse", *base64::decode(salt), crypto::Argon2Params{2, 19456, 1});
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(state().vault_key.lock()->get(), *key);
    ASSERT_EQ(answer("vault_lock"), "null");
    EXPECT_EQ(answer("vault_unlock", R"({"password":"correct horse"})"), "true");
}

}  // namespace
}  // namespace quorvel::commands
