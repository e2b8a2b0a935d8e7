#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::base64 {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
    struct Case {
        const char* plain;
        const char* standard;
        const char* url;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(encode(bytes(c.plain)), c.standard);
        EXPECT_EQ(encode_url(bytes(c.plain)), c.url);
        auto d = decode(c.standard);
        ASSERT_TRUE(d.ok()) << d.error();
        EXPECT_EQ(*d, bytes(c.plain));
        auto du = decode_url(c.url);
        ASSERT_TRUE(du.ok()) << du.error();
        EXPECT_EQ(*du, bytes(c.plain));
    }
}

TEST(Base64, AlphabetsDifferInTheLastTwoSymbols) {
    const std::vector<uint8_t> data = {0xFB, 0xEF, 0xFF, 0xFB, 0xE0};
    EXPECT_EQ(encode(data), "++//++A=");
    EXPECT_EQ(encode_url(data), "--__--A");
    EXPECT_EQ(decode("++//++A=").value(), data);
    EXPECT_EQ(decode_url("--__--A").value(), data);
    EXPECT_FALSE(decode("--__--A=").ok());
    EXPECT_FALSE(decode_url("++//++A").ok());

    // Every byte value survives both codecs, at every length remainder.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    for (size_t len : {size_t{254}, size_t{255}, size_t{256}}) {
        const std::vector<uint8_t> part(all.begin(), all.begin() + len);
        EXPECT_EQ(decode(encode(part)).value(), part);
        EXPECT_EQ(decode_url(encode_url(part)).value(), part);
    }
}

TEST(Base64, DecodeRefusesNonCanonicalText) {
    const char* refused[] = {
        "Zg",        // padding missing
        "Zg=",       // length not a multiple of 4
        "Zh==",      // unused bits set
        "Zm9=",      // unused bits set (one pad)
        "Zm9v\n",    // line break
        "Zm9v====",  // a whole quartet of padding
        "Z===",      // three pad characters
        "====",
        "Zm 9v",     // white space inside
        " Zm9v",
        "Zg==Zm9v",  // padding in the middle
        "Z=g=",
        "Zm9v-_==",  // URL-safe symbols
        "Zm\xC3\xA9",    // a byte outside ASCII
    };
    for (const char* t : refused) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(decode(t).ok());
    }
}

TEST(Base64, DecodeUrlRefusesNonCanonicalText) {
    const char* refused[] = {
        "Z",         // 4k+1 symbols
        "Zm9vY",
        "Zg==",      // padding
        "Zg=",
        "Zh",        // unused bits set
        "Zm9",
        "Zm9v+/",    // standard symbols
        "Zm 9v",
        "Zm9v\n",
    };
    for (const char* t : refused) {
        SCOPED_TRACE(t);
        EXPECT_FALSE(decode_url(t).ok());
    }
}

}  // namespace
}  // namespace quorvel::base64
