#pragma once
// Unicode text helpers over UTF-8 byte strings.
//
// Every function here accepts any bytes. Text from the clipboard, a file or a
// peer may be malformed, and none of these helpers is the place to refuse it:
// invalid UTF-8 is carried through (trim), counted (count/take) or replaced by
// U+FFFD (conversions, sanitize), as each function states.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::text {

constexpr char32_t kReplacement = 0xFFFD;

// One step of decoding: the scalar value at a position and how many bytes it
// spans. An invalid sequence gives `valid == false`, `value == kReplacement`
// and the length of its maximal subpart (at least 1): the longest prefix that
// could still begin a well-formed sequence, as the Unicode Standard (chapter 3,
// "U+FFFD Substitution of Maximal Subparts") and the WHATWG decoder define it.
struct Scalar {
    char32_t value;
    size_t length;
    bool valid;
};

// Decodes the sequence starting at byte `pos` of `utf8`; pos < utf8.size().
Scalar next_scalar(std::string_view utf8, size_t pos);

// True when the bytes are well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view utf8);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. U+200B (zero
// width space) and U+FEFF (byte-order mark) are not white space.
bool is_white_space(char32_t c);

// Removes leading and trailing White_Space scalar values. Invalid bytes are
// not white space and are kept as they are; the inside is never touched.
std::string trim_unicode(std::string_view utf8);
// The same, as a view into `utf8`.
std::string_view trim_unicode_view(std::string_view utf8);
// True when nothing is left after trim_unicode (the empty text included).
bool is_blank(std::string_view utf8);

// Number of Unicode scalar values. Each byte that is not part of a well-formed
// sequence counts as one.
size_t count_scalars(std::string_view utf8);

// The first `n` scalar values, never splitting a well-formed sequence; the
// whole text when it has n or fewer. Counting follows count_scalars: each
// invalid byte counts as one and comes out as U+FFFD, so the result is always
// valid UTF-8 and count_scalars(take_scalars(s, n)) == min(n, count_scalars(s)).
std::string take_scalars(std::string_view utf8, size_t n);

// UTF-16 to UTF-8; each unpaired surrogate code unit becomes one U+FFFD.
std::string utf16_to_utf8_lenient(std::u16string_view utf16);

// The same conversion from UTF-16 little-endian bytes, read in place, up to
// the first U+0000 unit or the end (an odd last byte is not a unit): a
// clipboard block of many MiB becomes text without a copy of its units.
std::string utf16le_to_utf8_lenient(std::span<const uint8_t> le_bytes);

// UTF-8 to UTF-16; each maximal invalid subpart becomes one U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// Valid UTF-8 unchanged; each maximal invalid subpart replaced by one U+FFFD.
std::string sanitize_utf8(std::string_view utf8);

// "%HH" (either case) becomes its byte; a "%" without two hex digits after it
// stays as it is. The result may be any bytes.
std::string percent_decode(std::string_view s);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace quorvel::text
