#pragma once
// The vault commands: set the master password once, unlock, lock, seal a text
// item in place and open it. The salt and verifier live in the settings
// ("vault"); the key only in AppState's `vault_key` while unlocked.
//
// Password and key copies made here are wiped when the command ends; nothing
// is logged.

#include <cstdint>
#include <string>

#include "base/crypto.hpp"
#include "commands/dispatcher.hpp"
#include "commands/vault_crypto.hpp"
#include "db/checkpoints.hpp"
#include "db/sqlite.hpp"

namespace quorvel::commands {

inline constexpr size_t kMinPasswordScalars = 6;
inline constexpr size_t kSaltBytes = 16;

// Replaces a text row's text by its sealed form: html emptied, encrypted = 1,
// hash = sealed_row_hash, and rewrites the search table's segments without
// the old text, in one transaction. Runs with secure_delete on and then
// empties the log with `wipe` (left pending when it cannot finish), so the
// plain text survives neither in free pages of the file, nor in the search
// table, nor in the log. Error: the database's message; nothing has changed.
Status seal_clip_row(db::Database& db, int64_t id, const std::string& sealed, db::LogWipe& wipe);

// Command bodies. `kdf` is the key derivation's cost (tests lower it).
CommandResult vault_status(app::App& app);
CommandResult vault_setup(app::App& app, const std::string& password,
                          const crypto::Argon2Params& kdf = kVaultArgon2);
CommandResult vault_unlock(app::App& app, const std::string& password,
                           const crypto::Argon2Params& kdf = kVaultArgon2);
CommandResult vault_lock(app::App& app);
CommandResult encrypt_clip(app::App& app, int64_t id);
CommandResult decrypt_clip(app::App& app, int64_t id);

}  // namespace quorvel::commands
