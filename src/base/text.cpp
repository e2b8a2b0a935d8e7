#include "base/text.hpp"

#include "base/big_buffer.hpp"

namespace quorvel::text {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

Scalar next_scalar(std::string_view utf8, size_t pos) {
    const size_t avail = utf8.size() - pos;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[pos + i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return {b0, 1, true};

    // Well-formed sequences (Unicode Table 3-7): the lead byte fixes the length
    // and the allowed range of the second byte, which is what rules out
    // overlong forms, surrogates and values above U+10FFFF.
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        value = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        value = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {kReplacement, 1, false};
    }

    // The bytes read so far form the maximal subpart until one does not fit.
    for (size_t i = 1; i < need; ++i) {
        if (i >= avail) return {kReplacement, i, false};
        const unsigned char b = byte(i);
        const bool fits = (i == 1) ? (b >= lo && b <= hi) : is_continuation(b);
        if (!fits) return {kReplacement, i, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, need, true};
}

bool is_white_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    if (c == 0x85 || c == 0xA0 || c == 0x1680) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode_view(std::string_view utf8) {
    // One forward pass: UTF-8 cannot be decoded backwards reliably once
    // invalid bytes are allowed, and the texts here are short.
    size_t begin = utf8.size();
    size_t end = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const Scalar s = next_scalar(utf8, pos);
        if (!(s.valid && is_white_space(s.value))) {
            if (begin == utf8.size()) begin = pos;
            end = pos + s.length;
        }
        pos += s.length;
    }
    if (begin >= end) return {};
    return utf8.substr(begin, end - begin);
}

std::string trim_unicode(std::string_view utf8) { return std::string(trim_unicode_view(utf8)); }

bool is_blank(std::string_view utf8) {
    // Ends at the first scalar that is not white space: a long text is
    // rarely blank, and trimming it would walk all of it.
    for (size_t pos = 0; pos < utf8.size();) {
        const Scalar s = next_scalar(utf8, pos);
        if (!(s.valid && is_white_space(s.value))) return false;
        pos += s.length;
    }
    return true;
}

bool is_valid_utf8(std::string_view utf8) {
    for (size_t pos = 0; pos < utf8.size();) {
        const Scalar s = next_scalar(utf8, pos);
        if (!s.valid) return false;
        pos += s.length;
    }
    return true;
}

size_t count_scalars(std::string_view utf8) {
    size_t count = 0;
    size_t pos = 0;
    while (pos < utf8.size()) {
        const Scalar s = next_scalar(utf8, pos);
        pos += s.valid ? s.length : 1;
        ++count;
    }
    return count;
}

std::string take_scalars(std::string_view utf8, size_t n) {
    std::string out;
    size_t pos = 0;
    for (size_t taken = 0; taken < n && pos < utf8.size(); ++taken) {
        const Scalar s = next_scalar(utf8, pos);
        if (s.valid) {
            out.append(utf8.substr(pos, s.length));
            pos += s.length;
        } else {
            append_utf8(out, kReplacement);
            pos += 1;
        }
    }
    return out;
}

namespace {

size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Writes the scalar value `c` as UTF-8 at `p`; returns the end of it.
char* put_utf8(char* p, char32_t c) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

// UTF-16 units 0..`units` read through `unit_at`, up to the first NUL when
// `stop_at_nul`, as UTF-8; an unpaired surrogate of either half is U+FFFD.
// Measured first, then written into a text of its final size, so a clipboard
// block of many MiB is neither copied nor grown.
template <typename UnitAt>
std::string utf16_units_to_utf8(const UnitAt& unit_at, size_t units, bool stop_at_nul) {
    const auto scalar_at = [&](size_t i, size_t& width) -> char32_t {
        const char16_t u = unit_at(i);
        width = 1;
        if (u < 0xD800 || u > 0xDFFF) return u;
        if (u <= 0xDBFF && i + 1 < units) {
            const char16_t low = unit_at(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                width = 2;
                return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            }
        }
        return kReplacement;
    };
    size_t end = 0;
    size_t bytes = 0;
    for (size_t width = 0; end < units && !(stop_at_nul && unit_at(end) == 0); end += width) {
        bytes += utf8_length(scalar_at(end, width));
    }
    std::string out;
    out.reserve(bytes);
    advise_huge_pages(out.data(), bytes);
    out.resize(bytes);
    char* p = out.data();
    for (size_t i = 0, width = 0; i < end; i += width) p = put_utf8(p, scalar_at(i, width));
    return out;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    char buf[4];
    out.append(buf, static_cast<size_t>(put_utf8(buf, c) - buf));
}

std::string utf16_to_utf8_lenient(std::u16string_view utf16) {
    return utf16_units_to_utf8([&](size_t i) { return utf16[i]; }, utf16.size(), false);
}

std::string utf16le_to_utf8_lenient(std::span<const uint8_t> le_bytes) {
    const auto unit_at = [&](size_t i) {
        return static_cast<char16_t>(le_bytes[2 * i] | (le_bytes[2 * i + 1] << 8));
    };
    return utf16_units_to_utf8(unit_at, le_bytes.size() / 2, true);
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const Scalar s = next_scalar(utf8, pos);
        pos += s.length;
        if (s.value >= 0x10000) {
            const char32_t v = s.value - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(s.value));
        }
    }
    return out;
}

std::string sanitize_utf8(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        const Scalar s = next_scalar(utf8, pos);
        if (s.valid) {
            out.append(utf8.substr(pos, s.length));
        } else {
            append_utf8(out, kReplacement);
        }
        pos += s.length;
    }
    return out;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

}  // namespace quorvel::text
