#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextTrim, RemovesEveryWhiteSpaceCodePointAtBothEnds) {
    // Each White_Space code point alone, and around a word.
    const std::vector<std::string> spaces = {
        "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9",
        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    for (const auto& sp : spaces) {
        SCOPED_TRACE(testing::PrintToString(sp));
        EXPECT_EQ(trim_unicode(sp + "a b" + sp + sp), "a b");
        EXPECT_TRUE(is_blank(sp));
    }
}

TEST(TextTrim, Table) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  \t\r\n ", ""},
        {"\xE3\x80\x80搜索\xE3\x80\x80", "搜索"},
        // Inside white space stays.
        {" a \xE3\x80\x80 b ", "a \xE3\x80\x80 b"},
        // Zero width space and the byte-order mark are not white space.
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},
        {"\xEF\xBB\xBF a \xEF\xBB\xBF", "\xEF\xBB\xBF a \xEF\xBB\xBF"},
        // U+200B sits right after the U+2000..U+200A range.
        {" \xE2\x80\x8B ", "\xE2\x80\x8B"},
        // Invalid bytes are content, kept as they are.
        {" \xFF ", "\xFF"},
        {"\xE3\x80 ", "\xE3\x80"},
        // A truncated ideographic space is not white space.
        {"a \xE3\x80", "a \xE3\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(trim_unicode(c.in), c.out);
        EXPECT_EQ(is_blank(c.in), c.out.empty());
    }
}

TEST(TextScalars, CountAndTake) {
    struct Case {
        std::string in;
        size_t count;
        size_t n;
        std::string taken;
    };
    const Case cases[] = {
        {"", 0, 3, ""},
        {"abc", 3, 2, "ab"},
        {"abc", 3, 5, "abc"},
        {"中文字", 3, 2, "中文"},
        // Outside the BMP: one scalar, four bytes, never split.
        {"a\xF0\x9F\x98\x80" "b", 3, 2, "a\xF0\x9F\x98\x80"},
        {"\xF0\x9F\x98\x80", 1, 0, ""},
        // Each invalid byte counts as one and comes out as U+FFFD.
        {"a\xFF" "b", 3, 2, "a" + kFffd},
        {"\xE4\xB8", 2, 5, kFffd + kFffd},
        {"\xC0\xAF" "x", 3, 3, kFffd + kFffd + "x"},
        {"\xED\xA0\x80", 3, 1, kFffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(count_scalars(c.in), c.count);
        const std::string t = take_scalars(c.in, c.n);
        EXPECT_EQ(t, c.taken);
        EXPECT_EQ(sanitize_utf8(t), t);
        EXPECT_EQ(count_scalars(t), std::min(c.n, c.count));
    }
}

TEST(TextSanitize, OneReplacementPerMaximalSubpart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string R = kFffd;
    const Case cases[] = {
        {"", ""},
        {"plain 中文 \xF0\x9F\x98\x80", "plain 中文 \xF0\x9F\x98\x80"},
        // The Unicode Standard's own example (Table 3-8).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        // Overlong forms, surrogates and values above U+10FFFF: the lead byte
        // alone is the subpart, every following byte is its own.
        {"\xC0\xAF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xF5\x80", R + R},
        // Truncated sequences: one replacement for the whole prefix.
        {"\xE4\xB8" "a", R + "a"},
        {"\xF0\x9F\x98", R},
        {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
        // Boundaries that are valid.
        {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(sanitize_utf8(c.in), c.out);
        // UTF-16 conversion replaces the same way.
        EXPECT_EQ(utf16_to_utf8_lenient(utf8_to_utf16(c.in)), c.out);
    }
}

TEST(TextPercentDecode, EscapesBecomeBytesAndBrokenOnesStay) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"a%20b", "a b"},       {"%2F%2f", "//"},     {"%E6%96%87", "文"},
        {"%", "%"},             {"%4", "%4"},         {"%41", "A"},
        {"%zz%41", "%zzA"},     {"100%", "100%"},     {"%00", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

std::vector<uint8_t> le_bytes(std::u16string_view units) {
    std::vector<uint8_t> out;
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

TEST(TextUtf16, LoneSurrogatesBecomeOneReplacementEach) {
    struct Case {
        std::u16string in;
        std::string out;
    };
    const std::string R = kFffd;
    const Case cases[] = {
        {u"", ""},
        {u"a中", "a中"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string{0xD83D}, R},
        {std::u16string{0xDE00}, R},
        {std::u16string{0xDE00, 0xD83D}, R + R},
        {std::u16string{0xD83D, 'a'}, R + "a"},
        {std::u16string{0xD83D, 0xD83D, 0xDE00}, R + "\xF0\x9F\x98\x80"},
        {std::u16string{'x', 0xDBFF}, "x" + R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.out));
        EXPECT_EQ(utf16_to_utf8_lenient(c.in), c.out);
        // The same units as little-endian bytes, with and without a NUL
        // unit and more after it, and with an odd byte at the end.
        const std::vector<uint8_t> le = le_bytes(c.in);
        EXPECT_EQ(utf16le_to_utf8_lenient(le), c.out);
        std::vector<uint8_t> more = le_bytes(c.in + std::u16string{0, 'z'});
        EXPECT_EQ(utf16le_to_utf8_lenient(more), c.out);
        more = le;
        more.push_back('z');
        EXPECT_EQ(utf16le_to_utf8_lenient(more), c.out);
    }
    // A NUL between the halves of a pair ends the text after a lone half.
    EXPECT_EQ(utf16le_to_utf8_lenient(le_bytes(std::u16string{'a', 0xD83D, 0, 0xDE00})), "a" + R);
    EXPECT_EQ(utf8_to_utf16("a\xF0\x9F\x98\x80中"), (std::u16string{'a', 0xD83D, 0xDE00, 0x4E2D}));
}

}  // namespace
}  // namespace quorvel::text
