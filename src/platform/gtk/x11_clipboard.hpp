#pragma once
// The Clipboard facility over the X11 CLIPBOARD selection.
//
// Watching: a thread ("quorvel-xclip") with its own connection asks XFixes
// for every change of the selection's owner; each notification moves the
// sequence number by one. It starts with the first call that needs it, so a
// process that never watches never connects.
//
// Reading: the thread that holds the open bracket converts targets on a
// second connection of ours (XConvertSelection, INCR transfers included) and
// translates them (x11_formats.hpp): a picture comes from image/png when it is
// offered, else from another picture target GdkPixbuf decodes
// (x11_images.hpp), both within kClipboardPngLimits and on the reading
// thread. What one bracket has read is kept until
// close(). While the selection is ours (written through this facility) reads
// are answered from the blocks written, without a round trip through GTK, so
// reading our own content never waits for the main loop.
//
// Writing: empty() and write() collect blocks; close() hands them to GTK
// (gtk_clipboard_set_with_data) on the main thread: at once when closed there,
// else queued to it. GTK serves other programs, INCR included.
//
// Limits: a read waits at most kConvertTimeoutMs for the owner to answer each
// step. A read from the main thread of content that this process owns but did
// not write through this facility (text copied inside a web view) waits that
// long and fails, since the main loop that would answer is busy waiting; the
// program reads only on its watcher thread.

#include "platform/gtk/x11_include.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "platform/clipboard.hpp"

namespace quorvel::platform::gtk {

inline constexpr int64_t kConvertTimeoutMs = 1500;
// A transfer larger than this is refused (a picture of 16384 x 16384 as PNG
// stays well below it).
inline constexpr size_t kMaxTransferBytes = 512u * 1024 * 1024;

class X11Clipboard final : public Clipboard {
public:
    explicit X11Clipboard(std::shared_ptr<Clock> clock);
    ~X11Clipboard() override;  // stops the watcher, closes the connections
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    uint32_t sequence_number() override;
    bool try_open() override;
    void close() override;
    bool is_format_available(uint32_t format) override;
    std::optional<std::vector<uint8_t>> read(uint32_t format) override;
    Status empty() override;
    Status write(uint32_t format, std::vector<uint8_t> bytes) override;
    uint32_t register_format(std::string_view name) override;

    // The X targets the current owner offers (for tests and diagnostics).
    // Holder only.
    std::vector<std::string> targets();

    struct Owned;  // blocks written by us, as GTK serves them

private:
    struct Snapshot;
    struct PendingBlock;

    void start_watcher();
    void watch_loop();
    bool ensure_reader();
    Snapshot& snapshot();  // holder, bracket lock held
    std::optional<std::vector<uint8_t>> convert(const std::string& target);
    std::optional<std::vector<uint8_t>> read_property(Atom property, Atom* type_out);
    bool wait_for_event(int type, XEvent* out, int64_t deadline_ms, Atom match_atom);
    bool is_holder() const;
    std::optional<std::string> registered_name(uint32_t format);
    void commit(std::vector<PendingBlock> blocks);  // main thread

    std::shared_ptr<Clock> clock_;

    // The watcher.
    std::once_flag watcher_once_;
    std::atomic<bool> watcher_ok_{false};
    std::atomic<uint32_t> seq_{1};
    Display* watch_display_ = nullptr;
    int wake_fds_[2] = {-1, -1};
    std::thread watcher_;

    // The open bracket.
    mutable std::mutex bracket_mu_;
    std::optional<std::thread::id> holder_;
    bool emptied_ = false;
    std::vector<PendingBlock> pending_;
    std::unique_ptr<Snapshot> snapshot_;

    // The reading connection (holder only).
    Display* reader_ = nullptr;
    Window reader_window_ = 0;
    std::map<std::string, Atom> atoms_;
    Atom atom(const std::string& name);

    // Registered format names: id <-> the first spelling seen.
    std::mutex formats_mu_;
    std::map<std::string, uint32_t> format_ids_;  // lower-cased name -> id
    std::map<uint32_t, std::string> format_names_;
    uint32_t next_format_ = 0xC000;

    // What we own now (null: not ours), and the X window GTK owns it with.
    std::mutex owned_mu_;
    std::shared_ptr<Owned> owned_;
    std::atomic<unsigned long> owner_window_{0};
};

}  // namespace quorvel::platform::gtk
