#include "commands/vault.hpp"

#include <optional>
#include <utility>

#include "base/base64.hpp"
#include "base/text.hpp"
#include "db/checkpoints.hpp"
#include "db/clips.hpp"
#include "db/schema.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"
#include "app/settings.hpp"
#include "app/settings_file.hpp"
#include "winclip/clip.hpp"

namespace quorvel::commands {

namespace {

// A key (or its absence) that is wiped when it goes out of scope.
struct KeyCopy {
    std::optional<crypto::Key32> key;
    KeyCopy() = default;
    explicit KeyCopy(std::optional<crypto::Key32> k) : key(std::move(k)) {}
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;
    ~KeyCopy() {
        if (key) crypto::wipe(*key);
    }
};

KeyCopy held_key(app::App& app) { return KeyCopy(app.state().vault_key.lock()->get()); }

// Wipes the plain-text copies that loading a row made.
void wipe_clip(db::ClipDto& clip) {
    crypto::wipe(clip.text);
    crypto::wipe(clip.html);
    crypto::wipe(clip.preview);
}

Result<int64_t> pragma_int(db::Database& db, std::string_view sql) {
    auto st = db.prepare(sql);
    if (!st) return err(st.error());
    auto row = st->step();
    if (!row) return err(row.error());
    if (!*row) return err(db.error_message());
    return st->column_int64(0);
}

}  // namespace

Status seal_clip_row(db::Database& db, int64_t id, const std::string& sealed, db::LogWipe& wipe) {
    // The connection's own setting is put back afterwards; other writers keep
    // the cost they chose.
    auto previous = pragma_int(db, "PRAGMA secure_delete");
    if (!previous) return err(previous.error());
    if (auto st = db.exec("PRAGMA secure_delete = ON"); !st) return st;

    Status done = [&]() -> Status {
        auto tx = db::Transaction::begin(db);
        if (!tx) return err(tx.error());
        auto st = db.prepare("UPDATE clips SET text=?1, html='', encrypted=1, hash=?2 WHERE id=?3");
        Status updated = st ? Status() : Status(err(st.error()));
        if (updated) updated = st->bind_text(1, sealed);
        if (updated) updated = st->bind_text(2, sealed_row_hash(sealed));
        if (updated) updated = st->bind_int64(3, id);
        if (updated) updated = st->run();
        if (st) st->clear_bindings();  // the statement's copies are dropped
        if (!updated) return updated;
        // The search table forgets the old text only in a new segment that
        // lists its trigrams as deleted; the segment that indexed them stays
        // as it was. Filled again from the rows, it holds neither, and
        // secure_delete zeroes the pages and cells they held. One
        // transaction: a row is never sealed while its index keeps the text.
        if (Status refilled = db.exec(db::kRefillClipsSearchSql); !refilled) return refilled;
        return tx->commit();
    }();

    if (done) {
        // The old page images with the plain text sit in the log and, after
        // an earlier checkpoint, in the main file: copy the zeroed pages over
        // them and empty the log. One that cannot finish now (a reader
        // elsewhere) is not the user's failure; it stays pending.
        (void)wipe.run(db);
    }
    const char* restore = *previous == 0 ? "PRAGMA secure_delete = OFF"
                          : *previous == 2 ? "PRAGMA secure_delete = FAST"
                                           : nullptr;
    if (restore != nullptr) (void)db.exec(restore);
    return done;
}

CommandResult vault_status(app::App& app) {
    const bool configured = !app::current_settings(app).vault.salt.empty();
    const bool unlocked = app.state().vault_key.lock()->has_value();
    json::OrderedJson j = json::OrderedJson::object();
    j["configured"] = configured;
    j["unlocked"] = unlocked;
    return json_value(j);
}

CommandResult vault_setup(app::App& app, const std::string& password, const crypto::Argon2Params& kdf) {
    if (text::count_scalars(password) < kMinPasswordScalars) return err("主密码至少 6 位");
    if (!app::current_settings(app).vault.salt.empty()) {
        return err("主密码已设置，如需更换请先清除（会丢失已加密片段）");
    }
    std::array<uint8_t, kSaltBytes> salt_bytes{};
    if (auto st = crypto::random_bytes(salt_bytes); !st) return err(st.error());
    const std::string salt = base64::encode(salt_bytes);

    auto derived = derive_vault_key(password, salt, kdf);
    if (!derived) return err(derived.error());
    KeyCopy key(*derived);
    crypto::wipe(*derived);

    Status written;
    {
        auto live = app.state().live_settings.lock();
        live->vault.salt = salt;
        live->vault.verifier = vault_verifier(*key.key);
        written = app::write_settings_file(app::resolve_data_dir(app), *live);
    }
    // Without the file the salt would be lost at the next start while items
    // sealed under it remain: the vault stays locked until a write succeeds.
    if (!written) return err(written.error());

    app.state().vault_key.lock()->set(*key.key);
    return json_null();
}

CommandResult vault_unlock(app::App& app, const std::string& password, const crypto::Argon2Params& kdf) {
    const app::VaultSettings vault = app::current_settings(app).vault;
    if (vault.salt.empty()) return err("尚未设置主密码");

    auto derived = derive_vault_key(password, vault.salt, kdf);
    if (!derived) return err(derived.error());
    KeyCopy key(*derived);
    crypto::wipe(*derived);

    if (!vault_verifier_matches(*key.key, vault.verifier)) return json_bool(false);
    app.state().vault_key.lock()->set(*key.key);
    return json_bool(true);
}

CommandResult vault_lock(app::App& app) {
    app.state().vault_key.lock()->clear();
    return json_null();
}

CommandResult encrypt_clip(app::App& app, int64_t id) {
    const KeyCopy key = held_key(app);
    if (!key.key) return err(std::string(kVaultLocked));

    auto db = app.state().database.lock();
    auto loaded = db::load_clip_by_id(*db, id);
    if (!loaded) return err(loaded.error());
    if (!loaded->has_value()) return err("片段不存在");
    db::ClipDto& clip = **loaded;
    if (clip.encrypted) return json_null();
    // A text item whose text is empty holds only HTML, which sealing would
    // drop: nothing of it would be left to open.
    if (clip.kind != winclip::kKindText || clip.text.empty()) {
        wipe_clip(clip);
        return err("仅文本片段支持加密");
    }
    auto sealed = vault_encrypt(*key.key, clip.text);
    wipe_clip(clip);
    if (!sealed) return err(sealed.error());
    if (auto st = seal_clip_row(*db, id, *sealed, app.state().log_wipe); !st) return err(st.error());
    return json_null();
}

CommandResult decrypt_clip(app::App& app, int64_t id) {
    const KeyCopy key = held_key(app);
    if (!key.key) return err(std::string(kVaultLocked));

    Result<std::string> plain = [&]() -> Result<std::string> {
        auto db = app.state().database.lock();
        auto loaded = db::load_clip_by_id(*db, id);
        if (!loaded) return err(loaded.error());
        if (!loaded->has_value()) return err("片段不存在");
        db::ClipDto& clip = **loaded;
        if (!clip.encrypted) return std::move(clip.text);
        return vault_decrypt(*key.key, clip.text);
    }();
    if (!plain) return err(plain.error());
    CommandResult answer = json_string(*plain);
    crypto::wipe(plain.value());
    return answer;
}

}  // namespace quorvel::commands
