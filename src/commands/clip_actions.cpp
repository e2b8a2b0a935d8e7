/*
 * Implements the copy, paste and pin commands over the application's clipboard, database and vault
 * key. Clipboard writes go through winclip with an environment built from the App. after_write
 * raises the watcher's ignore window whenever the clipboard changed, so the program's own writes
 * are not recorded as new history. A paste loads the item, writes it, then hands the focus back
 * and sends Ctrl+V after a pause. The pin commands run UPDATE statements under the database lock.
 * install_clip_action_bodies wires the six bodies and guards the clipboard ones with a check for
 * the platform clipboard, and snippet_paste_services adapts the same writer for snippet pastes.
 */
#include "commands/clip_actions.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/crypto.hpp"
#include "commands/vault_crypto.hpp"
#include "db/clips.hpp"
#include "db/images.hpp"
#include "app/app.hpp"
#include "app/app_state.hpp"
#include "app/data_dir.hpp"

namespace quorvel::commands {

namespace {

// The vault key is copied under its lock and wiped once the text is open.
Result<std::string> open_sealed_text(app::App& app, std::string_view sealed) {
    // The lock guard lives only until the end of this statement, so decryption runs with the lock
    // already released.
    std::optional<app::VaultKeyBytes> key = app.state().vault_key.lock()->get();
    if (!key) return err(std::string(kVaultLocked));
    Result<std::string> plain = vault_decrypt(*key, sealed);
    // The copy is wiped whether decryption succeeded or not, because plain is returned only after
    // this point.
    crypto::wipe(*key);
    return plain;
}

bool vault_unlocked(app::App& app) { return app.state().vault_key.lock()->has_value(); }

// false means nothing reached the clipboard, so after_write raises no ignore window for this
// failure.
winclip::WriteOutcome no_clipboard() { return {err(std::string(winclip::kClipboardBusyText)), false}; }

Result<db::ClipDto> load_clip(app::App& app, int64_t id) {
    // The lambda confines the database lock to the query; the lock is released before the result
    // is unpacked.
    Result<std::optional<db::ClipDto>> loaded = [&] {
        auto db = app.state().database.lock();
        return db::load_clip_by_id(*db, id);
    }();
    if (!loaded) return err(loaded.error());
    // A query that succeeds but finds no row is reported with the fixed not-found text.
    if (!*loaded) return err(std::string(kClipNotFoundText));
    return std::move(**loaded);
}

// Whatever the program put on the clipboard, even in part, is kept out of
// the history; the window counts from the end of the write.
Status after_write(app::App& app, const winclip::WriteOutcome& written, int64_t ignore_ms) {
    if (written.clipboard_changed) {
        // Example: with now at 10000 ms, a copy sets the mark to 11200 ms and a paste sets it to
        // 11600 ms.
        app.state().ignore_clipboard_until_ms.store(app.clock().now_ms() + ignore_ms);
    }
    // The status is returned even after the window was raised, so a partial write still reports
    // its failure.
    return written.status;
}

void hand_back_and_send_ctrl_v(app::App& app, const ClipActionServices& services) {
    services.hide_panel_and_restore_focus(app);
    app.clock().sleep_ms(kPasteKeyDelayMs);
    // Ctrl+V goes out only after the panel is hidden and the pause has passed; without a desktop
    // facility the keystroke is skipped and its result is not checked.
    if (platform::Desktop* desktop = app.platform().desktop) (void)desktop->send_ctrl_v();
}

Status update_pinned_at(db::Database& db, int64_t id, int64_t pinned_at) {
    auto st = db.prepare("UPDATE clips SET pinned_at = ?1 WHERE id = ?2");
    if (!st) return err(st.error());
    // Each step runs only if the previous one succeeded, so done keeps the first error.
    Status done = st->bind_int64(1, pinned_at);
    if (done) done = st->bind_int64(2, id);
    if (done) done = st->run();
    return done;
}

CommandResult as_command_result(const Status& status) {
    // Success answers JSON null, the reply every command in this file gives.
    if (!status) return err(status.error());
    return json_null();
}

}  // namespace

winclip::WriteOutcome write_clip_to_clipboard(app::App& app, const db::ClipDto& clip) {
    platform::Clipboard* clipboard = app.platform().clipboard;
    // Checked before env is built, because env binds a reference to the clipboard.
    if (clipboard == nullptr) return no_clipboard();
    // The callbacks capture app by reference, so env is valid only during this call; winclip asks
    // for the data directory only when it writes a picture.
    const winclip::WriterEnv env{
        .clipboard = *clipboard,
        .clock = app.clock(),
        .data_dir = [&app] { return app::resolve_data_dir(app); },
        .open_sealed = [&app](std::string_view sealed) { return open_sealed_text(app, sealed); },
        .decode_limits = db::kImageDecodeLimits,
    };
    // Passes on only the fields of the database record that the writer reads.
    const winclip::StoredClip stored{
        .kind = clip.kind,
        .text = clip.text,
        .html = clip.html,
        .files = clip.files,
        .image_url = clip.image_url,
        .encrypted = clip.encrypted,
    };
    return winclip::write_clip_to_clipboard(env, stored);
}

winclip::WriteOutcome set_clipboard_text(app::App& app, std::string_view text) {
    platform::Clipboard* clipboard = app.platform().clipboard;
    if (clipboard == nullptr) return no_clipboard();
    return winclip::set_clipboard_text(*clipboard, app.clock(), text);
}

CommandResult copy_clip(app::App& app, int64_t id) {
    Result<db::ClipDto> clip = load_clip(app, id);
    if (!clip) return err(clip.error());
    return as_command_result(after_write(app, write_clip_to_clipboard(app, *clip), kCopyIgnoreClipboardMs));
}

CommandResult paste_clip(app::App& app, int64_t id, const ClipActionServices& services) {
    // Checked first, so a missing shell service fails before the item is loaded or the clipboard
    // is touched.
    if (!services.hide_panel_and_restore_focus) return err(not_available_text("paste_clip"));
    Result<db::ClipDto> clip = load_clip(app, id);
    if (!clip) return err(clip.error());
    // The page answers this with its unlock prompt and repeats the paste, so
    // nothing may have happened yet.
    if (clip->encrypted && !vault_unlocked(app)) return err(std::string(kVaultLocked));
    // A failed write returns here, so the panel stays and no keys are sent.
    if (Status written = after_write(app, write_clip_to_clipboard(app, *clip), kPasteIgnoreClipboardMs); !written) {
        return err(written.error());
    }
    hand_back_and_send_ctrl_v(app, services);
    return json_null();
}

CommandResult copy_text(app::App& app, const std::string& text) {
    return as_command_result(after_write(app, set_clipboard_text(app, text), kCopyIgnoreClipboardMs));
}

CommandResult paste_text(app::App& app, const std::string& text, const ClipActionServices& services) {
    if (!services.hide_panel_and_restore_focus) return err(not_available_text("paste_text"));
    if (Status written = after_write(app, set_clipboard_text(app, text), kPasteIgnoreClipboardMs); !written) {
        return err(written.error());
    }
    hand_back_and_send_ctrl_v(app, services);
    return json_null();
}

CommandResult toggle_pin(app::App& app, int64_t id, bool pinned) {
    // Unpinning stores 0, so every unpinned row has the same pinned_at.
    const int64_t pinned_at = pinned ? app.clock().now_ms() : 0;
    auto db = app.state().database.lock();
    auto st = db->prepare("UPDATE clips SET pinned = ?1, pinned_at = ?2 WHERE id = ?3");
    if (!st) return err(st.error());
    Status done = st->bind_int64(1, pinned ? 1 : 0);
    if (done) done = st->bind_int64(2, pinned_at);
    if (done) done = st->bind_int64(3, id);
    if (done) done = st->run();
    // An id that matches no row still succeeds: the UPDATE changes zero rows and raises no error.
    return as_command_result(done);
}

CommandResult move_pin(app::App& app, int64_t id, int64_t dir) {
    struct Pinned {
        int64_t id;
        int64_t pinned_at;
    };
    // The lock is held through the read and both updates, so no other pin change can come in
    // between them.
    auto db = app.state().database.lock();
    std::vector<Pinned> list;
    {
        // Sorted newest pin first, so a negative dir moves the item toward the newest end.
        auto st = db->prepare("SELECT id, pinned_at FROM clips WHERE pinned = 1 ORDER BY pinned_at DESC");
        if (!st) return err(st.error());
        for (;;) {
            Result<bool> row = st->step();
            if (!row) return err(row.error());
            if (!*row) break;
            list.push_back({st->column_int64(0), st->column_int64(1)});
        }
    }

    // Linear search for the item's position; an unpinned or unknown id leaves i equal to n.
    int64_t i = 0;
    const int64_t n = static_cast<int64_t>(list.size());
    while (i < n && list[static_cast<size_t>(i)].id != id) ++i;
    if (i == n) return json_null();
    // Written so that no sum can overflow, whatever dir the page sends.
    if (dir < -i || dir >= n - i) return json_null();
    // Example: with five pins and the item at i = 1, dir = -1 picks index 0 and dir = 3 picks
    // index 4, while dir = 4 already returned above because 4 >= 5 - 1.
    const Pinned item = list[static_cast<size_t>(i)];
    const Pinned other = list[static_cast<size_t>(i + dir)];

    // Exchanging the two values moves the item by dir places and leaves every
    // other item where it was.
    if (Status done = update_pinned_at(*db, item.id, other.pinned_at); !done) return err(done.error());
    return as_command_result(update_pinned_at(*db, other.id, item.pinned_at));
}

void install_clip_action_bodies(CommandBodies& bodies, ClipActionServices services) {
    // Shared, so both paste lambdas and every copy of the bodies point at one copy of the
    // services.
    auto shared = std::make_shared<const ClipActionServices>(std::move(services));
    // Without the platform's clipboard the program cannot copy or paste at
    // all; say so before an item is loaded.
    auto needs_clipboard = [](app::App& app, std::string_view name) -> std::optional<CommandResult> {
        if (app.platform().clipboard != nullptr) return std::nullopt;
        return CommandResult(err(not_available_text(name)));
    };
    // The pin bodies do not use the clipboard, so they are plugged in without the guard.
    bodies.toggle_pin = toggle_pin;
    bodies.move_pin = move_pin;
    bodies.copy_clip = [needs_clipboard](app::App& app, int64_t id) {
        if (auto missing = needs_clipboard(app, "copy_clip")) return *missing;
        return copy_clip(app, id);
    };
    bodies.paste_clip = [needs_clipboard, shared](app::App& app, int64_t id) {
        if (auto missing = needs_clipboard(app, "paste_clip")) return *missing;
        return paste_clip(app, id, *shared);
    };
    bodies.copy_text = [needs_clipboard](app::App& app, const std::string& text) {
        if (auto missing = needs_clipboard(app, "copy_text")) return *missing;
        return copy_text(app, text);
    };
    bodies.paste_text = [needs_clipboard, shared](app::App& app, const std::string& text) {
        if (auto missing = needs_clipboard(app, "paste_text")) return *missing;
        return paste_text(app, text, *shared);
    };
}

PasteServices snippet_paste_services(ClipActionServices services) {
    PasteServices paste;
    // Captures nothing: the App arrives as an argument on each call.
    paste.set_clipboard_text = [](app::App& app, std::string_view text) -> Status {
        const winclip::WriteOutcome written = set_clipboard_text(app, text);
        // On success the snippet paste raises the window itself.
        if (!written.status) return after_write(app, written, kPasteIgnoreClipboardMs);
        return written.status;
    };
    // Moved in, so an empty hide service stays empty in the snippet paste.
    paste.hide_panel_and_restore_focus = std::move(services.hide_panel_and_restore_focus);
    return paste;
}

}  // namespace quorvel::commands
