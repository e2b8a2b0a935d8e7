#pragma once
// The command bodies the command surface owns: history, snippets, the company
// library and the vault. The application starts from these and fills in the
// members of the modules above (settings, windows, application, copy/paste/
// pin, LAN sync); a member left empty answers not_available_text(name).

#include "base/crypto.hpp"
#include "commands/dispatcher.hpp"
#include "commands/snippets.hpp"
#include "commands/vault_crypto.hpp"

namespace quorvel::commands {

struct OwnBodyOptions {
    // Clipboard writer and panel for paste_snippet.
    PasteServices paste;
    // Cost of the vault's key derivation; only tests change it.
    crypto::Argon2Params vault_kdf = kVaultArgon2;
};

CommandBodies own_command_bodies(OwnBodyOptions options = {});

}  // namespace quorvel::commands
