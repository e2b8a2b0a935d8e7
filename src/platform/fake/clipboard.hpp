#pragma once
// An in-memory clipboard for tests, with the Win32 discipline: one holder at a
// time, empty() before write(), a sequence number that moves with each change.
// Tests put content on it as another program would, script failures, and read
// back what the program wrote. Misuse by the program (reading while not
// holding it, closing twice, writing without empty()) is not fatal here but is
// listed in violations(), so a test can assert there was none.
//
// Thread-safe: the watcher thread and the main thread may use it at once.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"

namespace quorvel::platform::fake {

using Bytes = std::vector<uint8_t>;

// A CF_UNICODETEXT block: UTF-16LE of `utf8` plus one NUL unit.
Bytes unicode_text_block(std::string_view utf8);

// A 32-bit uncompressed (BI_RGB) CF_DIB block: a 40-byte header and the
// pixels. `rgba` is top-down, 4 bytes per pixel; the block stores blue,
// green, red and the alpha byte, rows bottom-up (positive height) unless
// `top_down`.
Bytes dib32_block(int32_t width, int32_t height, const Bytes& rgba, bool top_down = false);

class FakeClipboard final : public Clipboard {
public:
    using Formats = std::vector<std::pair<uint32_t, Bytes>>;

    FakeClipboard() = default;

    // ---- Clipboard ----
    uint32_t sequence_number() override;
    bool try_open() override;
    void close() override;
    bool is_format_available(uint32_t format) override;
    std::optional<Bytes> read(uint32_t format) override;
    Status empty() override;
    Status write(uint32_t format, Bytes bytes) override;
    uint32_t register_format(std::string_view name) override;

    // ---- content put by "another program"; each moves the sequence number by one ----

    // Replaces the whole content. Formats keep the given order.
    void set_contents(Formats formats);
    void set_text(std::string_view utf8);  // CF_UNICODETEXT alone
    void set_dib(Bytes block);             // CF_DIB alone
    // Adds (or replaces) one format, keeping the rest.
    void add_format(uint32_t format, Bytes bytes);
    void add_named_format(std::string_view name, Bytes bytes);
    void clear();

    // ---- inspection (no records, no discipline) ----

    Formats contents() const;  // in the order written
    std::optional<Bytes> data(uint32_t format) const;
    // CF_UNICODETEXT decoded up to its first NUL; absent when not offered.
    std::optional<std::string> text() const;
    bool is_open() const;
    int successful_opens() const;
    int closes() const;
    uint32_t peek_sequence() const;  // without a record

    // ---- scripted behaviour ----

    void bump_sequence(uint32_t by = 1);  // a change that leaves the content alone
    void set_unreachable(bool unreachable);  // sequence_number() answers 0
    void fail_next_opens(int n);             // the next n try_open() calls fail
    void set_held_by_other(bool held);       // every try_open() fails while set
    void fail_next_writes(int n);            // the next n write() calls fail
    void refuse_format(uint32_t format);     // every write() of it fails
    void refuse_registration(std::string_view name);  // register_format() answers 0

    // ---- records ----

    // Every interface call: "try_open -> true", "read(13) -> 12 bytes",
    // "write(49152, 177 bytes) -> ok", "close".
    std::vector<std::string> calls() const;
    void clear_calls();
    std::vector<std::string> violations() const;

private:
    void change_locked(uint32_t by);
    bool holder_locked(const char* what);  // records a violation when not the holder
    Bytes* find_locked(uint32_t format);
    uint32_t register_locked(std::string_view name);

    mutable std::mutex mu_;
    Formats content_;
    uint32_t sequence_ = 1;
    bool unreachable_ = false;

    std::optional<std::thread::id> holder_;
    bool emptied_ = false;  // empty() was called in the current bracket
    bool changed_ = false;  // the holder changed the content in the current bracket
    int opens_ = 0;
    int closes_ = 0;
    int fail_opens_ = 0;
    bool held_by_other_ = false;
    int fail_writes_ = 0;
    std::set<uint32_t> refused_formats_;

    std::map<std::string, uint32_t> registered_;  // lower-cased name -> id
    std::set<std::string> refused_names_;         // lower-cased
    uint32_t next_format_ = 0xC000;               // where Win32 starts registered ids

    std::vector<std::string> calls_;
    std::vector<std::string> violations_;
};

}  // namespace quorvel::platform::fake
