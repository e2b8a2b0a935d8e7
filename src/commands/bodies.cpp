/*
 * Assembles the CommandBodies this module provides by pointing each member at its free function.
 * Most members take the function as it is. The vault setup and unlock bodies capture the chosen
 * Argon2 cost, and paste_snippet captures the paste services, so the dispatcher's uniform body
 * signatures still reach these extra parameters.
 */
#include "commands/bodies.hpp"

#include <utility>

#include "commands/enterprise_lib.hpp"
#include "commands/history.hpp"
#include "commands/vault.hpp"

namespace quorvel::commands {

CommandBodies own_command_bodies(OwnBodyOptions options) {
    CommandBodies b;
    b.list_clips = list_clips;
    b.get_clip = get_clip;
    b.get_stats = get_stats;
    b.delete_clip = delete_clip;
    b.clear_history = clear_history;

    // Copied once so both vault lambdas capture the same cost by value.
    const crypto::Argon2Params kdf = options.vault_kdf;
    b.vault_status = vault_status;
    b.vault_setup = [kdf](app::App& app, const std::string& password) { return vault_setup(app, password, kdf); };
    b.vault_unlock = [kdf](app::App& app, const std::string& password) {
        return vault_unlock(app, password, kdf);
    };
    b.vault_lock = vault_lock;
    b.encrypt_clip = encrypt_clip;
    b.decrypt_clip = decrypt_clip;

    b.list_snippets = list_snippets;
    b.save_snippet = store_snippet;
    b.delete_snippet = delete_snippet;
    b.paste_snippet = [paste = std::move(options.paste)](app::App& app, int64_t id) {
        return paste_snippet(app, id, paste);
    };
    b.get_enterprise_lib = get_enterprise_lib;
    b.import_enterprise_lib = import_enterprise_lib;
    return b;
}

}  // namespace quorvel::commands
