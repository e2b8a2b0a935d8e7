/*
 * Gives the program a Windows-style clipboard on X11. A thread brackets its use with try_open and
 * close; between them it may empty the clipboard, write numbered formats and read them. Each write
 * is turned at once into GTK offers (UTF-8 text, PNG, URI lists, HTML, named targets) and kept as
 * a pending block; close hands the blocks to commit on the main thread, which makes GTK serve them
 * and records the owner window and the shared Owned record. Reads use a second Xlib connection
 * with a hidden window: a per-opening Snapshot either returns the written blocks while the
 * selection is still ours, or asks the owner for TARGETS and converts targets, following INCR
 * transfers. A third connection, on a watcher thread started on first use, counts XFixes owner
 * changes into the sequence number, which commit also advances.
 */
#include "platform/gtk/x11_clipboard.hpp"

#include "platform/gtk/x11_include.hpp"
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/big_buffer.hpp"
#include "base/png.hpp"
#include "platform/gtk/gtk_runtime.hpp"
#include "platform/gtk/x11_errors.hpp"
#include "platform/gtk/x11_formats.hpp"
#include "platform/gtk/x11_images.hpp"

namespace quorvel::platform::gtk {
namespace {

// The property on the reader window that owners are asked to put converted data in; it is deleted
// before each request and read or deleted after.
constexpr const char* kSelectionProperty = "QUORVEL_SELECTION";
constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";
constexpr const char* kGnomeFilesTarget = "x-special/gnome-copied-files";
// Compared with the little-endian value of a preferred-drop-effect block in commit: this value
// makes the copied-files body start with "cut", any other value or no block with "copy".
constexpr uint32_t kDropEffectMove = 2;

// Targets that carry plain text, in the order they are read.
constexpr const char* kTextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};

// ASCII only: other bytes are kept, so format and target names match case-insensitively only in A
// to Z.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Set for each pending block; commit only acts on Hdrop, to add the copied-files target.
enum class Kind { Text, Html, Hdrop, Dib, PasswordHint, Named, Unsupported };

// The zeroed buffer and the size less one keep the name terminated even when gethostname truncates
// it; a failure gives an empty host to the path parsers.
std::string local_host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

// The first four bytes as a little-endian u32, e.g. 02 00 00 00 gives 2; a block shorter than four
// bytes gives 0, which commit treats as copy.
uint32_t le32(const Bytes& b) {
    if (b.size() < 4) return 0;
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
           (static_cast<uint32_t>(b[3]) << 24);
}

// One target GTK serves: the bytes, or UTF-8 text that GTK converts for
// every text target.
struct Offer {
    std::string target;  // empty for the text targets
    Bytes bytes;
    // Text offers go to GTK as its whole set of text targets and are served with
    // gtk_selection_data_set_text, so GTK converts the UTF-8 for the target asked.
    bool text = false;
};

}  // namespace

// What GTK serves for one commit. It is shared by owned_, by snapshots and by the heap pointer GTK
// holds as user data; blocks keeps each written format's bytes unchanged for reads while the
// clipboard stays ours, and valid is cleared by on_clear once GTK lets go.
struct X11Clipboard::Owned {
    std::map<uint32_t, Bytes> blocks;
    std::vector<Offer> offers;
    std::atomic<bool> valid{true};
};

// One write waiting for close: the bytes as written, the offers already derived from them and, for
// a file list, the absolute paths.
struct X11Clipboard::PendingBlock {
    uint32_t format = 0;
    Bytes block;
    Kind kind = Kind::Unsupported;
    std::vector<Offer> offers;
    std::vector<std::string> paths;  // Hdrop: for the copied-files target
};

// Built by the first read-side call of an opening and dropped by try_open and close. converted
// keeps failures too (an empty optional), so each target is asked of the owner at most once per
// opening.
struct X11Clipboard::Snapshot {
    bool ours = false;
    std::shared_ptr<Owned> owned;
    bool targets_read = false;
    std::set<std::string> targets;
    std::map<std::string, std::optional<Bytes>> converted;  // by target
};

namespace {

// info is the offer's index that commit gave GTK, so it maps straight back to the offer; an index
// out of range leaves the data unset. Non-text offers are sent as 8-bit data under the target
// asked.
void on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
    auto* owned = static_cast<std::shared_ptr<X11Clipboard::Owned>*>(user);
    const std::vector<Offer>& offers = (*owned)->offers;
    if (info >= offers.size()) return;
    const Offer& o = offers[info];
    if (o.text) {
        gtk_selection_data_set_text(data, reinterpret_cast<const char*>(o.bytes.data()), static_cast<gint>(o.bytes.size()));
    } else {
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, o.bytes.data(),
                               static_cast<gint>(o.bytes.size()));
    }
}

// GTK calls this when it gives up the selection; clearing valid stops snapshots from treating the
// record as ours before the owner check, and deleting the heap pointer made in commit frees only
// that reference.
void on_clear(GtkClipboard*, gpointer user) {
    auto* owned = static_cast<std::shared_ptr<X11Clipboard::Owned>*>(user);
    (*owned)->valid = false;
    delete owned;
}

}  // namespace

// These four names are registered before any caller can register, so they take the first ids
// handed out, in this order.
X11Clipboard::X11Clipboard(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
    for (std::string_view name : {kHtmlFormatName, kPreferredDropEffectName, kClipboardViewerIgnoreName,
                                  kExcludeFromMonitorName}) {
        (void)register_format(name);
    }
}

// One byte on the wake pipe makes the watcher's poll report the pipe and the thread return; it is
// joined before the pipe and its display are closed.
X11Clipboard::~X11Clipboard() {
    if (watcher_.joinable()) {
        const char b = 'q';
        (void)!::write(wake_fds_[1], &b, 1);
        watcher_.join();
    }
    for (int fd : wake_fds_) {
        if (fd >= 0) ::close(fd);
    }
    if (watch_display_) {
        x11::forget_display(watch_display_);
        XCloseDisplay(watch_display_);
    }
    if (reader_) {
        x11::forget_display(reader_);
        XCloseDisplay(reader_);
    }
}

// ---------------------------------------------------------------- watching

void X11Clipboard::start_watcher() {
    // Runs once per object: when the display, XFixes or the pipe is missing, nothing is retried,
    // watcher_ok_ stays false and sequence_number keeps answering 0.
    std::call_once(watcher_once_, [this] {
        Display* d = XOpenDisplay(nullptr);
        if (!d) return;
        x11::ignore_errors_of(d);
        int event_base = 0, error_base = 0;
        if (!XFixesQueryExtension(d, &event_base, &error_base) || ::pipe2(wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            x11::forget_display(d);
            XCloseDisplay(d);
            return;
        }
        // An unmapped 1x1 window that exists only to receive XFixes events for CLIPBOARD: a new
        // owner, the owner's window destroyed, or the owner's client closed.
        const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
        XFixesSelectSelectionInput(d, w, XInternAtom(d, "CLIPBOARD", False),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // The selection request reaches the server before the thread starts waiting, so no owner
        // change after this point is missed.
        XSync(d, False);
        watch_display_ = d;
        try {
            watcher_ = std::thread([this, event_base] {
                pthread_setname_np(pthread_self(), "quorvel-xclip");
                const int notify = event_base + XFixesSelectionNotify;
                for (;;) {
                    // Events Xlib has already read into its queue would not wake poll, so the
                    // queue is drained before each wait.
                    while (XPending(watch_display_) > 0) {
                        XEvent ev;
                        XNextEvent(watch_display_, &ev);
                        if (ev.type == notify) {
                            // 0 means "cannot be reached"; a wrap skips it.
                            if (seq_.fetch_add(1) + 1 == 0) seq_.fetch_add(1);
                        }
                    }
                    pollfd fds[2] = {{ConnectionNumber(watch_display_), POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
                    const int rc = ::poll(fds, 2, -1);
                    // A poll error other than EINTR ends the thread; the sequence number then
                    // stays where it was.
                    if (rc < 0 && errno != EINTR) return;
                    if (rc > 0 && fds[1].revents) return;
                }
            });
            // Set only once the thread exists; a failed thread creation throws before this.
            watcher_ok_ = true;
        } catch (...) {
            // Without the thread the sequence number stays at "cannot be reached".
        }
    });
}

// Starts the watcher on first use; 0 while there is none.
uint32_t X11Clipboard::sequence_number() {
    start_watcher();
    return watcher_ok_ ? seq_.load() : 0;
}

// ---------------------------------------------------------------- the bracket

bool X11Clipboard::is_holder() const {
    std::lock_guard lock(bracket_mu_);
    return holder_ && *holder_ == std::this_thread::get_id();
}

// No nesting: while any thread holds the bracket, even this one, this returns false. A fresh
// opening drops the earlier snapshot and pending writes.
bool X11Clipboard::try_open() {
    start_watcher();
    std::lock_guard lock(bracket_mu_);
    if (holder_) return false;
    holder_ = std::this_thread::get_id();
    emptied_ = false;
    snapshot_.reset();
    pending_.clear();
    return true;
}

// Only the holder closes. Without an empty in this opening nothing is published; after an empty
// with no writes, commit still runs with no blocks and takes the clipboard with no target.
void X11Clipboard::close() {
    std::vector<PendingBlock> blocks;
    {
        std::lock_guard lock(bracket_mu_);
        if (!holder_ || *holder_ != std::this_thread::get_id()) return;
        holder_.reset();
        const bool emptied = emptied_;
        emptied_ = false;
        snapshot_.reset();
        if (!emptied) return;
        blocks = std::move(pending_);
        pending_.clear();
    }
    // commit calls GTK, so it runs on the main thread; from another thread it is posted, and close
    // returns before the clipboard changes.
    if (on_main_thread()) {
        commit(std::move(blocks));
        return;
    }
    auto shared = std::make_shared<std::vector<PendingBlock>>(std::move(blocks));
    run_on_main([this, shared] { commit(std::move(*shared)); });
}

void X11Clipboard::commit(std::vector<PendingBlock> blocks) {
    // Without GTK the blocks are dropped and the clipboard stays as it was.
    if (!ensure_gtk()) return;
    auto owned = std::make_shared<Owned>();
    // The drop effect is found before any offer is built, so the order of the writes does not
    // decide "cut" or "copy".
    uint32_t drop_effect = 1;
    const uint32_t drop_effect_id = register_format(kPreferredDropEffectName);
    for (const PendingBlock& b : blocks) {
        if (b.format == drop_effect_id) drop_effect = le32(b.block);
    }
    for (PendingBlock& b : blocks) {
        // Offers are appended in write order; each one's index here becomes its GTK info value.
        for (Offer& o : b.offers) owned->offers.push_back(std::move(o));
        if (b.kind == Kind::Hdrop) {
            // E.g. a drop effect of 2 and paths /a and /b give "cut", then a line with the file
            // URI of each path.
            std::string body = drop_effect == kDropEffectMove ? "cut" : "copy";
            for (const std::string& p : b.paths) body += "\n" + file_uri(p);
            owned->offers.push_back(Offer{kGnomeFilesTarget, Bytes(body.begin(), body.end()), false});
        }
        // Keyed by format; write has already removed an earlier block of the same format.
        owned->blocks[b.format] = std::move(b.block);
    }

    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    for (size_t i = 0; i < owned->offers.size(); ++i) {
        const Offer& o = owned->offers[i];
        if (o.text) {
            gtk_target_list_add_text_targets(list, static_cast<guint>(i));
        } else {
            gtk_target_list_add(list, gdk_atom_intern(o.target.c_str(), FALSE), 0, static_cast<guint>(i));
        }
    }
    gint n = 0;
    // n is 0 when nothing was written, and entries may then be null.
    GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &n);
    // An emptied clipboard with nothing written is still ours, with no
    // target; GTK wants a table even for none.
    static GtkTargetEntry no_target{const_cast<gchar*>("application/x-quorvel-empty"), 0, 0};
    // GTK keeps this pointer as user data and on_clear deletes it; when GTK refuses the data it is
    // deleted here instead.
    auto* holder = new std::shared_ptr<Owned>(owned);
    const gboolean set = gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                     entries ? entries : &no_target, static_cast<guint>(n), on_get,
                                                     on_clear, holder);
    if (entries) gtk_target_table_free(entries, n);
    gtk_target_list_unref(list);
    if (!set) {
        delete holder;
        return;
    }
    // GTK's owner window, compared by snapshot with the current owner on the reader connection to
    // tell whether the selection is still ours; window ids are the server's, so they compare
    // across connections.
    Display* d = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    owner_window_ = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
    {
        // Published only after owner_window_, since snapshot trusts owned_ only when the owner
        // matches.
        std::lock_guard lock(owned_mu_);
        owned_ = owned;
    }
    // Advanced here too, so a caller sees a new number right after this commit; 0 is skipped as in
    // the watcher.
    if (seq_.fetch_add(1) + 1 == 0) seq_.fetch_add(1);
}

// Discards writes made earlier in this opening; writing is refused until this has been called.
Status X11Clipboard::empty() {
    if (!is_holder()) return err("the clipboard is not open on this thread");
    std::lock_guard lock(bracket_mu_);
    emptied_ = true;
    pending_.clear();
    return {};
}

// Each format is converted at write time: a bitmap that cannot be decoded or encoded as PNG, or a
// file list with no absolute path, is refused and leaves pending writes untouched.
Status X11Clipboard::write(uint32_t format, std::vector<uint8_t> bytes) {
    if (!is_holder()) return err("the clipboard is not open on this thread");
    {
        std::lock_guard lock(bracket_mu_);
        if (!emptied_) return err("the clipboard must be emptied before writing");
    }
    PendingBlock b;
    b.format = format;
    std::optional<std::string> name;
    if (format == kCfUnicodeText) {
        b.kind = Kind::Text;
        const std::string text = unicode_block_to_utf8(bytes);
        b.offers.push_back(Offer{{}, Bytes(text.begin(), text.end()), true});
    } else if (format == kCfDib) {
        b.kind = Kind::Dib;
        auto image = rgba_from_dib(bytes);
        if (!image) return err("bitmap refused: " + image.error());
        auto png_bytes = png::encode_png(*image);
        if (!png_bytes) return err("bitmap refused: " + png_bytes.error());
        b.offers.push_back(Offer{"image/png", std::move(*png_bytes), false});
    } else if (format == kCfHdrop) {
        b.kind = Kind::Hdrop;
        b.paths = parse_hdrop(bytes);
        // Relative and empty paths are dropped; e.g. "/a", "b" and "" keep only "/a".
        std::erase_if(b.paths, [](const std::string& p) { return p.empty() || p[0] != '/'; });
        if (b.paths.empty()) return err("file list holds no absolute path");
        const std::string list = uri_list_of(b.paths);
        b.offers.push_back(Offer{"text/uri-list", Bytes(list.begin(), list.end()), false});
    } else if ((name = registered_name(format))) {
        const std::string l = lower(*name);
        // Registered names are matched case-insensitively; a password-hint block is offered as a
        // fixed value whatever its bytes, and any other registered name is offered under its name
        // as first spelled, with the bytes unchanged.
        if (l == lower(kHtmlFormatName)) {
            b.kind = Kind::Html;
            const std::string fragment = unwrap_cf_html(bytes);
            b.offers.push_back(Offer{"text/html", Bytes(fragment.begin(), fragment.end()), false});
        } else if (l == lower(kExcludeFromMonitorName)) {
            b.kind = Kind::PasswordHint;
            b.offers.push_back(Offer{kPasswordHintTarget, Bytes(kPasswordHintValue.begin(), kPasswordHintValue.end()), false});
        } else {
            b.kind = Kind::Named;
            b.offers.push_back(Offer{*name, bytes, false});
        }
    } else {
        return err("clipboard format " + std::to_string(format) + " is not supported on this desktop");
    }
    // The original bytes are kept so a read while the clipboard is ours returns exactly what was
    // written.
    b.block = std::move(bytes);
    std::lock_guard lock(bracket_mu_);
    // A second write of a format replaces the first, as on Windows.
    std::erase_if(pending_, [&](const PendingBlock& p) { return p.format == format; });
    pending_.push_back(std::move(b));
    return {};
}

// Ids are case-insensitive: "HTML Format" and "html format" get the same id, and the name keeps
// its first spelling. An empty name, or a new name once ids past 0xFFFF would be needed, gives 0.
uint32_t X11Clipboard::register_format(std::string_view name) {
    if (name.empty()) return 0;
    std::lock_guard lock(formats_mu_);
    const std::string key = lower(name);
    auto it = format_ids_.find(key);
    if (it != format_ids_.end()) return it->second;
    if (next_format_ > 0xFFFF) return 0;
    const uint32_t id = next_format_++;
    format_ids_.emplace(key, id);
    format_names_.emplace(id, std::string(name));
    return id;
}

std::optional<std::string> X11Clipboard::registered_name(uint32_t format) {
    std::lock_guard lock(formats_mu_);
    auto it = format_names_.find(format);
    if (it == format_names_.end()) return std::nullopt;
    return it->second;
}

// ---------------------------------------------------------------- reading

Atom X11Clipboard::atom(const std::string& name) {
    // Atoms are interned once on the reader connection and cached by name; ensure_reader must have
    // run first.
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    const Atom a = XInternAtom(reader_, name.c_str(), False);
    atoms_.emplace(name, a);
    return a;
}

// Opened lazily on first read. PropertyChangeMask on the window is what delivers the
// PropertyNotify events an INCR transfer is driven by.
bool X11Clipboard::ensure_reader() {
    if (reader_) return true;
    reader_ = XOpenDisplay(nullptr);
    if (!reader_) return false;
    x11::ignore_errors_of(reader_);
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    reader_window_ = XCreateWindow(reader_, DefaultRootWindow(reader_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                   CopyFromParent, CWEventMask, &attrs);
    XFlush(reader_);
    return true;
}

// Events of the asked type that do not match the atom are consumed and dropped. The poll lasts at
// most 200 ms so the deadline from the injected clock is checked again; a timeout or a poll error
// gives false.
bool X11Clipboard::wait_for_event(int type, XEvent* out, int64_t deadline_ms, Atom match_atom) {
    for (;;) {
        while (XCheckTypedWindowEvent(reader_, reader_window_, type, out)) {
            if (type == SelectionNotify && out->xselection.target == match_atom) return true;
            if (type == PropertyNotify && out->xproperty.atom == match_atom && out->xproperty.state == PropertyNewValue) {
                return true;
            }
        }
        const int64_t left = deadline_ms - clock_->steady_ms();
        if (left <= 0) return false;
        pollfd p{ConnectionNumber(reader_), POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 200)));
        if (rc < 0 && errno != EINTR) return false;
    }
}

namespace {

struct PropertyData {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    Bytes bytes;  // format 32 items are native longs, as Xlib returns them
};

// Xlib returns each item of format 32 in a native long (8 bytes on 64-bit systems), of format 16
// in a short.
size_t unit_bytes(int format) { return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1; }

// length is in 32-bit units; 0 reads no data but still gives the type, format and, in bytes_after,
// the size in bytes.
bool get_property(Display* d, Window w, Atom prop, bool del, long length, PropertyData* out,
                  unsigned long* bytes_after = nullptr) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, length, del ? True : False, AnyPropertyType, &type, &format, &items, &after,
                           &data) != Success) {
        return false;
    }
    out->type = type;
    out->format = format;
    out->items = items;
    out->bytes.clear();
    if (data) {
        if (items) out->bytes.assign(data, data + items * unit_bytes(format));
        XFree(data);
    }
    if (bytes_after) *bytes_after = after;
    return true;
}

// A property is read in pieces of this many 32-bit units. Xlib allocates a
// buffer per reply: one of a MiB or more is mapped fresh, faulted in page by
// page and unmapped again, while pieces this size reuse the heap's memory.
constexpr long kPieceUnits = 64 * 1024;  // 256 KiB

// Appends the property's data to `out` piece by piece, deleting the property
// with its last piece; the number of bytes it held. Absent when a request
// fails or `out` would grow past kMaxTransferBytes (the property is then
// deleted).
std::optional<size_t> take_property(Display* d, Window w, Atom prop, Bytes& out) {
    const size_t before = out.size();
    long offset = 0;
    for (;;) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // With delete set, the server deletes the property once its last
        // piece has been read.
        if (XGetWindowProperty(d, w, prop, offset, kPieceUnits, True, AnyPropertyType, &type, &format, &items, &after,
                               &data) != Success) {
            return std::nullopt;
        }
        // E.g. 1000 items of format 32 on a 64-bit system give 8000 bytes here.
        const size_t piece = items * unit_bytes(format);
        // after is what the server still holds beyond this piece, so a transfer that would pass
        // the limit is refused before it is copied.
        if (out.size() + piece + after > kMaxTransferBytes) {
            if (data) XFree(data);
            XDeleteProperty(d, w, prop);
            return std::nullopt;
        }
        if (data) {
            // Grown by doubling, with the advice for large memory each time:
            // owners rarely say the size of a transfer in advance.
            const size_t needed = out.size() + piece + after;
            if (needed > out.capacity()) {
                reserve_large(out, std::min(std::max(needed, out.capacity() * 2), kMaxTransferBytes));
            }
            if (items) out.insert(out.end(), data, data + piece);
            XFree(data);
        }
        // Ends when nothing remains or a piece is empty; the bytes appended, 0 for an empty
        // property, which is how an INCR transfer ends.
        if (after == 0 || items == 0) return out.size() - before;
        // The offset counts 32-bit units of the server's data, not returned bytes: 262144 items of
        // format 8 advance it by 65536.
        offset += static_cast<long>(items * static_cast<unsigned long>(format / 8) / 4);
    }
}

}  // namespace

// A zero-length peek gives the type and the whole size; type None means the owner put nothing
// there.
std::optional<Bytes> X11Clipboard::read_property(Atom property, Atom* type_out) {
    PropertyData peek;
    unsigned long after = 0;
    if (!get_property(reader_, reader_window_, property, false, 0, &peek, &after)) return std::nullopt;
    if (peek.type == None) return std::nullopt;
    if (type_out) *type_out = peek.type;

    Bytes out;
    // Not INCR: the size is known, so the buffer is reserved once and filled by take_property.
    if (peek.type != atom("INCR")) {
        if (after > kMaxTransferBytes) {
            XDeleteProperty(reader_, reader_window_, property);
            return std::nullopt;
        }
        reserve_large(out, after);
        if (!take_property(reader_, reader_window_, property, out)) return std::nullopt;
        return out;
    }

    // INCR: the owner sends chunks, one each time we delete the property.
    // Its value is a lower bound of the size: room for that much up front
    // spares a large transfer the copies of a buffer grown chunk by chunk.
    PropertyData incr;
    // The INCR value is one 32-bit number, so a single unit is read; a missing or non-positive
    // hint only skips the reservation.
    if (get_property(reader_, reader_window_, property, false, 1, &incr) && incr.format == 32 &&
        incr.bytes.size() >= sizeof(long)) {
        long size_hint = 0;
        std::memcpy(&size_hint, incr.bytes.data(), sizeof(long));
        if (size_hint > 0) {
            reserve_large(out, std::min<size_t>(static_cast<unsigned long>(size_hint), kMaxTransferBytes));
        }
    }
    // The notification of the INCR property itself is still queued: drop it,
    // or it would read as the empty chunk that ends the transfer.
    XSync(reader_, False);
    XEvent ev;
    while (XCheckTypedWindowEvent(reader_, reader_window_, PropertyNotify, &ev)) {
    }
    // Deleting the INCR property asks the owner for the first chunk.
    XDeleteProperty(reader_, reader_window_, property);
    XFlush(reader_);
    for (;;) {
        // Each chunk gets a fresh kConvertTimeoutMs, so a transfer whose chunks keep coming has no
        // overall limit.
        if (!wait_for_event(PropertyNotify, &ev, clock_->steady_ms() + kConvertTimeoutMs, property)) return std::nullopt;
        const std::optional<size_t> chunk = take_property(reader_, reader_window_, property, out);
        if (!chunk) return std::nullopt;
        XFlush(reader_);
        if (*chunk == 0) return out;
    }
}

// Stale events and the property are cleared first so a late answer to an earlier request cannot
// pass for this one. property None in the notification means the owner refused the target.
std::optional<Bytes> X11Clipboard::convert(const std::string& target) {
    if (!ensure_reader()) return std::nullopt;
    const Atom selection = atom("CLIPBOARD");
    const Atom property = atom(kSelectionProperty);
    const Atom wanted = atom(target);
    // Whatever an earlier, abandoned transfer left behind goes first.
    XEvent ev;
    while (XCheckWindowEvent(reader_, reader_window_, PropertyChangeMask, &ev)) {
    }
    while (XCheckTypedWindowEvent(reader_, reader_window_, SelectionNotify, &ev)) {
    }
    XDeleteProperty(reader_, reader_window_, property);
    XConvertSelection(reader_, selection, wanted, property, reader_window_, CurrentTime);
    XFlush(reader_);
    if (!wait_for_event(SelectionNotify, &ev, clock_->steady_ms() + kConvertTimeoutMs, wanted)) return std::nullopt;
    if (ev.xselection.property == None) return std::nullopt;
    return read_property(property, nullptr);
}

// Decided once per opening. valid is checked again after the server round trip, as on_clear may
// run on the main thread in between.
X11Clipboard::Snapshot& X11Clipboard::snapshot() {
    if (snapshot_) return *snapshot_;
    snapshot_ = std::make_unique<Snapshot>();
    std::shared_ptr<Owned> owned;
    {
        std::lock_guard lock(owned_mu_);
        owned = owned_;
    }
    if (owned && owned->valid && ensure_reader()) {
        const Window owner = XGetSelectionOwner(reader_, atom("CLIPBOARD"));
        if (owner != None && owner == owner_window_.load() && owned->valid) {
            snapshot_->ours = true;
            snapshot_->owned = owned;
        }
    }
    return *snapshot_;
}

std::vector<std::string> X11Clipboard::targets() {
    if (!is_holder()) return {};
    Snapshot& s = snapshot();
    if (s.ours) {
        std::vector<std::string> out;
        // Ours: one name per offer, text reported only as UTF8_STRING though GTK serves several
        // text targets.
        for (const Offer& o : s.owned->offers) out.push_back(o.text ? "UTF8_STRING" : o.target);
        return out;
    }
    // TARGETS is asked once per opening; a failure leaves the set empty and is not retried until
    // the next opening.
    if (!s.targets_read) {
        s.targets_read = true;
        if (auto raw = convert("TARGETS")) {
            // read_property stores format 32 items as native longs, so the atoms are read back at
            // that width.
            const size_t n = raw->size() / sizeof(long);
            std::vector<Atom> atoms(n);
            for (size_t i = 0; i < n; ++i) {
                long v = 0;
                std::memcpy(&v, raw->data() + i * sizeof(long), sizeof(long));
                atoms[i] = static_cast<Atom>(v);
            }
            std::erase(atoms, Atom(None));
            if (!atoms.empty()) {
                std::vector<char*> names(atoms.size(), nullptr);
                // A bad atom in the owner's list raises an X error; the trap keeps it from
                // reaching the default handler.
                x11::ErrorTrap trap(reader_);
                if (XGetAtomNames(reader_, atoms.data(), static_cast<int>(atoms.size()), names.data())) {
                    for (char* name : names) {
                        if (name) {
                            s.targets.insert(name);
                            XFree(name);
                        }
                    }
                }
                (void)trap.finish();
            }
        }
    }
    // From a std::set, so the names come back sorted and without duplicates.
    return std::vector<std::string>(s.targets.begin(), s.targets.end());
}

// Ours: only formats written in that commit. Otherwise each format is mapped to the targets it can
// be read from, and other registered names match a target case-insensitively.
bool X11Clipboard::is_format_available(uint32_t format) {
    if (!is_holder()) return false;
    Snapshot& s = snapshot();
    if (s.ours) return s.owned->blocks.count(format) > 0;
    (void)targets();
    const auto has = [&](const char* t) { return s.targets.count(t) > 0; };
    if (format == kCfUnicodeText) {
        return std::any_of(std::begin(kTextTargets), std::end(kTextTargets), has);
    }
    if (format == kCfDib) return !picture_targets(s.targets).empty();
    if (format == kCfHdrop) return has("text/uri-list") || has(kGnomeFilesTarget);
    const std::optional<std::string> name = registered_name(format);
    if (!name) return false;
    const std::string l = lower(*name);
    if (l == lower(kHtmlFormatName)) return has("text/html");
    if (l == lower(kExcludeFromMonitorName)) return has(kPasswordHintTarget);
    for (const std::string& t : s.targets) {
        if (lower(t) == l) return true;
    }
    return false;
}

// Ours: a copy of the bytes as written. Otherwise the format must first be available, and each
// target is converted at most once per opening through fetch.
std::optional<std::vector<uint8_t>> X11Clipboard::read(uint32_t format) {
    if (!is_holder()) return std::nullopt;
    Snapshot& s = snapshot();
    if (s.ours) {
        auto it = s.owned->blocks.find(format);
        if (it == s.owned->blocks.end()) return std::nullopt;
        return it->second;
    }
    if (!is_format_available(format)) return std::nullopt;
    // Kept for the rest of this opening and read where it lies: a text of
    // many MiB is not copied on its way to the block built from it.
    const auto fetch = [&](const std::string& target) -> const std::optional<Bytes>& {
        auto it = s.converted.find(target);
        if (it == s.converted.end()) it = s.converted.emplace(target, convert(target)).first;
        return it->second;
    };

    // The first listed target in kTextTargets order that converts wins; STRING is read as Latin-1,
    // the others as UTF-8.
    if (format == kCfUnicodeText) {
        for (const char* t : kTextTargets) {
            if (!s.targets.count(t)) continue;
            const std::optional<Bytes>& bytes = fetch(t);
            if (!bytes) continue;
            if (std::strcmp(t, "STRING") == 0) return latin1_to_unicode_block(*bytes);
            return utf8_to_unicode_block(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        }
        return std::nullopt;
    }
    if (format == kCfDib) {
        // The first offered picture that reads; a broken one gives way to the next.
        for (const std::string& target : picture_targets(s.targets)) {
            const std::optional<Bytes>& bytes = fetch(target);
            if (!bytes) continue;
            if (target == kPngTarget) {
                if (auto dib = dib_from_png(*bytes)) return std::move(*dib);
            } else if (auto image = decode_picture(*bytes, target, kClipboardPngLimits)) {
                return dib_from_rgba(*image);
            }
        }
        return std::nullopt;
    }
    if (format == kCfHdrop) {
        // The host name is read once per process.
        static const std::string host = local_host_name();
        std::vector<std::string> paths;
        if (s.targets.count("text/uri-list")) {
            if (const auto& bytes = fetch("text/uri-list")) {
                paths = uri_list_paths(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), host);
            }
        }
        // The copied-files target is tried only when the URI list was absent or gave no path.
        if (paths.empty() && s.targets.count(kGnomeFilesTarget)) {
            if (const auto& bytes = fetch(kGnomeFilesTarget)) {
                paths = gnome_copied_files_paths(
                    std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), host);
            }
        }
        if (paths.empty()) return std::nullopt;
        return build_hdrop(paths);
    }
    const std::optional<std::string> name = registered_name(format);
    if (!name) return std::nullopt;
    const std::string l = lower(*name);
    if (l == lower(kHtmlFormatName)) {
        const std::optional<Bytes>& bytes = fetch("text/html");
        if (!bytes) return std::nullopt;
        // The owner's HTML is converted to UTF-8 and wrapped back into the HTML Format block.
        return wrap_cf_html(html_target_to_utf8(*bytes));
    }
    if (l == lower(kExcludeFromMonitorName)) return fetch(kPasswordHintTarget);
    // Any other registered format: the first target in sorted order whose name matches
    // case-insensitively, returned as converted.
    for (const std::string& t : s.targets) {
        if (lower(t) == l) return fetch(t);
    }
    return std::nullopt;
}

}  // namespace quorvel::platform::gtk
