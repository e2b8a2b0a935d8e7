/*
 * An in-memory Clipboard whose members all work under one mutex. Each interface method appends a
 * line to a call log, and a breach of the open/close protocol (use without holding, write before
 * empty, format 0) is also recorded as a violation instead of failing loudly. Content changes made
 * inside an open bracket move the sequence number only at close(), while the driving methods
 * replace content directly and move it at once. Counters and sets let the caller make opens,
 * writes and registrations fail. The two free functions build the byte layouts of Unicode text and
 * 32-bit DIB blocks.
 */
#include "platform/fake/clipboard.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace quorvel::platform::fake {
namespace {

// Registered names are keyed in lower case so that any spelling of one name gives one id; the cast
// to unsigned char keeps tolower defined for bytes above 127.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Little-endian, low byte first: 0x1234 appends 0x34, then 0x12.
void put_u16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// UTF-16LE units followed by one NUL unit: "hi" gives the six bytes 68 00 69 00 00 00.
Bytes unicode_text_block(std::string_view utf8) {
    std::u16string units = text::utf8_to_utf16(utf8);
    Bytes out;
    out.reserve(units.size() * 2 + 2);
    for (char16_t u : units) put_u16(out, static_cast<uint16_t>(u));
    put_u16(out, 0);
    return out;
}

// A 40-byte BITMAPINFOHEADER followed by BGRA pixels; width 2 and height 3 give 40 + 24 = 64
// bytes. A width or height below 1 yields no pixels, though the header still carries the values as
// given.
Bytes dib32_block(int32_t width, int32_t height, const Bytes& rgba, bool top_down) {
    const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
    const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
    Bytes out;
    out.reserve(40 + w * h * 4);
    put_u32(out, 40);
    put_u32(out, static_cast<uint32_t>(width));
    // A negative height marks a top-down DIB.
    put_u32(out, static_cast<uint32_t>(top_down ? -height : height));
    put_u16(out, 1);   // planes
    put_u16(out, 32);  // bits per pixel
    put_u32(out, 0);   // BI_RGB
    put_u32(out, static_cast<uint32_t>(w * h * 4));
    // Resolution, colours used and colours important, all zero.
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    put_u32(out, 0);
    for (size_t row = 0; row < h; ++row) {
        // Bottom-up rows are stored last row first: with h = 3, output row 0 takes source row 2.
        const size_t src_row = top_down ? row : h - 1 - row;
        for (size_t x = 0; x < w; ++x) {
            const size_t i = (src_row * w + x) * 4;
            // Bytes past the end of a short rgba buffer read as 0 instead of out of range.
            const auto at = [&](size_t k) -> uint8_t { return i + k < rgba.size() ? rgba[i + k] : 0; };
            // RGBA source order becomes the DIB's B, G, R, A.
            out.push_back(at(2));
            out.push_back(at(1));
            out.push_back(at(0));
            out.push_back(at(3));
        }
    }
    return out;
}

// ---------------------------------------------------------------- helpers

void FakeClipboard::change_locked(uint32_t by) {
    // Unsigned addition wraps: from 0xFFFFFFFF a change by 1 gives 0, reported as 1 instead.
    sequence_ += by;
    if (sequence_ == 0) sequence_ = 1;  // 0 means "no access"; never report it for a change
}

// True only for the thread that opened; any other caller is recorded as a violation naming `what`.
bool FakeClipboard::holder_locked(const char* what) {
    if (holder_ && *holder_ == std::this_thread::get_id()) return true;
    violations_.push_back(std::string(what) + " without holding the clipboard");
    return false;
}

// Linear search in insertion order; the pointer is used only while mu_ is held.
Bytes* FakeClipboard::find_locked(uint32_t format) {
    for (auto& [id, bytes] : content_) {
        if (id == format) return &bytes;
    }
    return nullptr;
}

// The refusal check comes before the lookup, so a refused name gives 0 even if it had an id
// before; new names take increasing ids from next_format_.
uint32_t FakeClipboard::register_locked(std::string_view name) {
    if (name.empty()) return 0;
    std::string key = lower_ascii(name);
    if (refused_names_.count(key)) return 0;
    auto it = registered_.find(key);
    if (it != registered_.end()) return it->second;
    uint32_t id = next_format_++;
    registered_.emplace(std::move(key), id);
    return id;
}

// ---------------------------------------------------------------- Clipboard

uint32_t FakeClipboard::sequence_number() {
    std::lock_guard lock(mu_);
    calls_.push_back("sequence_number");
    // While unreachable, changes still advance sequence_; only the reported value is 0.
    return unreachable_ ? 0 : sequence_;
}

// A second open by the thread already holding fails and is a violation; a queued failure is used
// up only by an attempt that would otherwise succeed. Success resets the bracket's emptied and
// changed flags.
bool FakeClipboard::try_open() {
    std::lock_guard lock(mu_);
    bool ok = true;
    if (holder_) {
        if (*holder_ == std::this_thread::get_id()) {
            violations_.push_back("try_open while this thread holds the clipboard");
        }
        ok = false;
    } else if (held_by_other_) {
        ok = false;
    } else if (fail_opens_ > 0) {
        --fail_opens_;
        ok = false;
    }
    if (ok) {
        holder_ = std::this_thread::get_id();
        emptied_ = false;
        changed_ = false;
        ++opens_;
    }
    calls_.push_back(std::string("try_open -> ") + (ok ? "true" : "false"));
    return ok;
}

// A close by a non-holder changes nothing. The sequence moves once per changed bracket, not per
// write: empty plus three writes raises it by 1.
void FakeClipboard::close() {
    std::lock_guard lock(mu_);
    calls_.push_back("close");
    if (!holder_locked("close")) return;
    holder_.reset();
    ++closes_;
    if (changed_) change_locked(1);
    emptied_ = false;
    changed_ = false;
}

bool FakeClipboard::is_format_available(uint32_t format) {
    std::lock_guard lock(mu_);
    calls_.push_back("is_format_available(" + std::to_string(format) + ")");
    if (!holder_locked("is_format_available")) return false;
    return find_locked(format) != nullptr;
}

// The caller gets a copy; the log line records the size returned or "none".
std::optional<Bytes> FakeClipboard::read(uint32_t format) {
    std::lock_guard lock(mu_);
    std::string line = "read(" + std::to_string(format) + ")";
    if (!holder_locked("read")) {
        calls_.push_back(line + " -> none");
        return std::nullopt;
    }
    Bytes* b = find_locked(format);
    calls_.push_back(line + (b ? " -> " + std::to_string(b->size()) + " bytes" : " -> none"));
    if (!b) return std::nullopt;
    return *b;
}

// Marks the bracket changed, so even an empty without writes moves the sequence at close.
Status FakeClipboard::empty() {
    std::lock_guard lock(mu_);
    calls_.push_back("empty");
    if (!holder_locked("empty")) return err("the clipboard is not open");
    content_.clear();
    emptied_ = true;
    changed_ = true;
    return {};
}

// Checks run in this order: holder, emptied, nonzero format, queued failures, refused formats; a
// failed write leaves earlier writes in place.
Status FakeClipboard::write(uint32_t format, Bytes bytes) {
    std::lock_guard lock(mu_);
    std::string line = "write(" + std::to_string(format) + ", " + std::to_string(bytes.size()) + " bytes)";
    auto fail = [&](std::string why) -> Status {
        calls_.push_back(line + " -> " + why);
        return err(why);
    };
    if (!holder_locked("write")) return fail("the clipboard is not open");
    if (!emptied_) {
        violations_.push_back("write without empty");
        return fail("the clipboard was not emptied");
    }
    if (format == 0) {
        violations_.push_back("write of format 0");
        return fail("format 0");
    }
    if (fail_writes_ > 0) {
        --fail_writes_;
        return fail("write refused");
    }
    // Unlike the counted failures above, a refused format fails every time; neither counts as a
    // violation.
    if (refused_formats_.count(format)) return fail("write refused");
    // A repeated format replaces its block in place, keeping its position.
    if (Bytes* b = find_locked(format)) {
        *b = std::move(bytes);
    } else {
        content_.emplace_back(format, std::move(bytes));
    }
    changed_ = true;
    calls_.push_back(line + " -> ok");
    return {};
}

uint32_t FakeClipboard::register_format(std::string_view name) {
    std::lock_guard lock(mu_);
    uint32_t id = register_locked(name);
    calls_.push_back("register_format(" + std::string(name) + ") -> " + std::to_string(id));
    return id;
}

// ---------------------------------------------------------------- driving

void FakeClipboard::set_contents(Formats formats) {
    // Needs no open bracket, leaves no call log line and moves the sequence at once.
    std::lock_guard lock(mu_);
    content_ = std::move(formats);
    change_locked(1);
}

void FakeClipboard::set_text(std::string_view utf8) { set_contents({{kCfUnicodeText, unicode_text_block(utf8)}}); }

void FakeClipboard::set_dib(Bytes block) { set_contents({{kCfDib, std::move(block)}}); }

// Adds or replaces one format and keeps the others.
void FakeClipboard::add_format(uint32_t format, Bytes bytes) {
    std::lock_guard lock(mu_);
    if (Bytes* b = find_locked(format)) {
        *b = std::move(bytes);
    } else {
        content_.emplace_back(format, std::move(bytes));
    }
    change_locked(1);
}

// The lock is dropped before add_format, which takes mu_ itself; a refused name adds nothing and
// leaves the sequence alone.
void FakeClipboard::add_named_format(std::string_view name, Bytes bytes) {
    uint32_t id = 0;
    {
        std::lock_guard lock(mu_);
        id = register_locked(name);
    }
    if (id != 0) add_format(id, std::move(bytes));
}

// Even clearing an already empty content moves the sequence.
void FakeClipboard::clear() { set_contents({}); }

FakeClipboard::Formats FakeClipboard::contents() const {
    std::lock_guard lock(mu_);
    return content_;
}

// No holder check and no call log line.
std::optional<Bytes> FakeClipboard::data(uint32_t format) const {
    std::lock_guard lock(mu_);
    for (const auto& [id, bytes] : content_) {
        if (id == format) return bytes;
    }
    return std::nullopt;
}

// Decodes up to the first NUL unit and ignores an odd last byte: 68 00 00 00 69 00 gives "h".
std::optional<std::string> FakeClipboard::text() const {
    std::optional<Bytes> block = data(kCfUnicodeText);
    if (!block) return std::nullopt;
    std::u16string units;
    for (size_t i = 0; i + 1 < block->size(); i += 2) {
        char16_t u = static_cast<char16_t>((*block)[i] | ((*block)[i + 1] << 8));
        if (u == 0) break;
        units.push_back(u);
    }
    return text::utf16_to_utf8_lenient(units);
}

bool FakeClipboard::is_open() const {
    std::lock_guard lock(mu_);
    return holder_.has_value();
}

int FakeClipboard::successful_opens() const {
    std::lock_guard lock(mu_);
    return opens_;
}

int FakeClipboard::closes() const {
    std::lock_guard lock(mu_);
    return closes_;
}

// Unlike sequence_number(), ignores set_unreachable() and logs nothing.
uint32_t FakeClipboard::peek_sequence() const {
    std::lock_guard lock(mu_);
    return sequence_;
}

// A bump by 0 changes nothing unless the sequence is 0, which becomes 1.
void FakeClipboard::bump_sequence(uint32_t by) {
    std::lock_guard lock(mu_);
    change_locked(by);
}

void FakeClipboard::set_unreachable(bool unreachable) {
    std::lock_guard lock(mu_);
    unreachable_ = unreachable;
}

// Replaces any count left; a negative n counts as 0.
void FakeClipboard::fail_next_opens(int n) {
    std::lock_guard lock(mu_);
    fail_opens_ = std::max(0, n);
}

void FakeClipboard::set_held_by_other(bool held) {
    std::lock_guard lock(mu_);
    held_by_other_ = held;
}

void FakeClipboard::fail_next_writes(int n) {
    std::lock_guard lock(mu_);
    fail_writes_ = std::max(0, n);
}

void FakeClipboard::refuse_format(uint32_t format) {
    std::lock_guard lock(mu_);
    refused_formats_.insert(format);
}

// Stored in lower case, so the refusal matches any spelling of the name.
void FakeClipboard::refuse_registration(std::string_view name) {
    std::lock_guard lock(mu_);
    refused_names_.insert(lower_ascii(name));
}

std::vector<std::string> FakeClipboard::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void FakeClipboard::clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
}

// clear_calls() leaves these in place.
std::vector<std::string> FakeClipboard::violations() const {
    std::lock_guard lock(mu_);
    return violations_;
}

}  // namespace quorvel::platform::fake
