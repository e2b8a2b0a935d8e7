#include "app/app_state.hpp"

#include "base/crypto.hpp"

namespace quorvel::app {

VaultKey::~VaultKey() { clear(); }

void VaultKey::set(const VaultKeyBytes& key) {
    if (key_) {
        // Overwritten in place: the old bytes do not survive anywhere.
        *key_ = key;
    } else {
        key_.emplace(key);
    }
}

void VaultKey::clear() {
    if (key_) {
        crypto::wipe(*key_);
        key_.reset();
    }
}

AppState::AppState(db::Database db, Settings settings)
    : database(std::move(db)), live_settings(std::move(settings)) {}

}  // namespace quorvel::app
