/*
 * Pins down which texts parse_peer_text accepts, the host, port and token it returns for each, and
 * the error constant for each text it rejects. It also checks peer_id, pairing_text,
 * new_sync_token, token_set and token_usable. The two parameterised suites run one input per case:
 * ParseOk gives the expected parse, ParseFail the expected error. Input starting with the
 * lower-case prefix is read as a pairing text that must carry a token; anything else is read as
 * host:port with no token.
 */
#include "sync/pairing.hpp"

#include <gtest/gtest.h>

#include <set>

#include "base/base64.hpp"

namespace quorvel::sync {
namespace {

// Exactly 16 bytes, the shortest token a pairing text accepts; the 15-byte cases below fail.
const std::string kToken = "abcdefghijklmnop";  // 16 bytes

// One accepted input and what it must parse to; token is nullopt for a plain address. PrintTo
// makes gtest show the input when a case fails.
struct ParseOk {
    std::string input;
    std::string host;
    uint16_t port;
    std::optional<std::string> token;
    friend void PrintTo(const ParseOk& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class ParsePeerTextOk : public ::testing::TestWithParam<ParseOk> {};

TEST_P(ParsePeerTextOk, Parses) {
    const ParseOk& c = GetParam();
    auto r = parse_peer_text(c.input);
    ASSERT_TRUE(r) << "'" << c.input << "' -> " << r.error();
    // Comparing the whole PeerText also checks that a plain address yields no token.
    EXPECT_EQ(*r, (PeerText{c.host, c.port, c.token})) << c.input;
}

// Each input exercises one trimming, splitting or port rule; a port may carry a plus sign and
// leading zeros but must stay within 0 to 65535.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParsePeerTextOk,
    ::testing::Values(
        ParseOk{"quorvel://192.168.1.5:47421/" + kToken, "192.168.1.5", 47421, kToken},
        // Spaces around and a line break at the end; host and token trimmed.
        ParseOk{"  quorvel://192.168.1.5:47421/" + kToken + " \r\n", "192.168.1.5", 47421, kToken},
        ParseOk{"quorvel:// 10.0.0.7 :47421/  " + kToken, "10.0.0.7", 47421, kToken},
        // Unicode white space (U+3000) counts too.
        ParseOk{"\xE3\x80\x80quorvel://10.0.0.7:1/" + kToken + "\xE3\x80\x80", "10.0.0.7", 1, kToken},
        // The token runs from the first "/" on, further slashes included.
        ParseOk{"quorvel://10.0.0.7:47421/abc/def/ghijklmnop", "10.0.0.7", 47421,
                std::string("abc/def/ghijklmnop")},
        // The host is split off at the last ":" before the first "/".
        ParseOk{"quorvel://[fe80::1]:47421/" + kToken, "[fe80::1]", 47421, kToken},
        ParseOk{"quorvel://10.0.0.7:+047421/" + kToken, "10.0.0.7", 47421, kToken},
        // The length rule counts bytes: six CJK characters are 18.
        ParseOk{"quorvel://h:1/密钥密钥密钥", "h", 1, std::string("密钥密钥密钥")},
        ParseOk{"192.168.1.5:47421", "192.168.1.5", 47421, std::nullopt},
        ParseOk{"192.168.1.5:+047421", "192.168.1.5", 47421, std::nullopt},
        ParseOk{"192.168.1.5:0000000000000047421", "192.168.1.5", 47421, std::nullopt},
        ParseOk{"192.168.1.5:0", "192.168.1.5", 0, std::nullopt},
        ParseOk{"192.168.1.5:65535", "192.168.1.5", 65535, std::nullopt},
        ParseOk{"  my-pc :80 ", "my-pc", 80, std::nullopt},
        ParseOk{"[fe80::1]:47421", "[fe80::1]", 47421, std::nullopt},
        // A bare IPv6 address is split at its last colon and taken as it is.
        ParseOk{"fe80::1:47421", "fe80::1", 47421, std::nullopt}));

// One rejected input and the error constant it must produce.
struct ParseFail {
    std::string input;
    std::string_view error;
    friend void PrintTo(const ParseFail& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class ParsePeerTextFail : public ::testing::TestWithParam<ParseFail> {};

TEST_P(ParsePeerTextFail, FailsWithItsText) {
    const ParseFail& c = GetParam();
    auto r = parse_peer_text(c.input);
    ASSERT_FALSE(r) << "'" << c.input << "'";
    EXPECT_EQ(r.error(), c.error) << "'" << c.input << "'";
}

// Pairing-text errors come first, then plain-address errors; where an input has several faults,
// the order of the checks decides which error it gets.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParsePeerTextFail,
    ::testing::Values(
        ParseFail{"quorvel://192.168.1.5:47421", kErrPairNoToken},
        ParseFail{"quorvel://", kErrPairNoToken},
        ParseFail{"quorvel://192.168.1.5/" + kToken, kErrPairNoPort},
        // A ":" only inside the token does not count as the port's.
        ParseFail{"quorvel://host/abc:defghijklmnop", kErrPairNoPort},
        ParseFail{"quorvel://1.2.3.4:/" + kToken, kErrPairBadPort},
        ParseFail{"quorvel://1.2.3.4:65536/" + kToken, kErrPairBadPort},
        ParseFail{"quorvel://1.2.3.4:-1/" + kToken, kErrPairBadPort},
        ParseFail{"quorvel://1.2.3.4: 1/" + kToken, kErrPairBadPort},
        ParseFail{"quorvel://1.2.3.4:+/" + kToken, kErrPairBadPort},
        // The port is checked before host and token.
        ParseFail{"quorvel://:x/", kErrPairBadPort},
        ParseFail{"quorvel://1.2.3.4:47421/abcdefghijklmno", kErrPairIncomplete},
        ParseFail{"quorvel://1.2.3.4:47421/   abcdefghijklmno   ", kErrPairIncomplete},
        ParseFail{"quorvel://h:1/密钥密钥密", kErrPairIncomplete},  // 15 bytes
        ParseFail{"quorvel://  :47421/" + kToken, kErrPairIncomplete},
        // Only the lower-case prefix makes a pairing text; this is an address
        // whose "port" runs on into the token.
        ParseFail{"QUORVEL://192.168.1.5:47421/" + kToken, kErrAddrBadPort},
        ParseFail{"192.168.1.5", kErrAddrFormat},
        ParseFail{"", kErrAddrFormat},
        ParseFail{" \t\n", kErrAddrFormat},
        ParseFail{"192.168.1.5:", kErrAddrBadPort},
        ParseFail{"192.168.1.5:+", kErrAddrBadPort},
        ParseFail{"192.168.1.5:65536", kErrAddrBadPort},
        ParseFail{"192.168.1.5:99999999999999999999", kErrAddrBadPort},
        ParseFail{"192.168.1.5: 47421", kErrAddrBadPort},
        ParseFail{"192.168.1.5:-1", kErrAddrBadPort},
        ParseFail{"192.168.1.5:++1", kErrAddrBadPort},
        ParseFail{"192.168.1.5:4742 1", kErrAddrBadPort},
        ParseFail{"192.168.1.5:0x10", kErrAddrBadPort},
        ParseFail{":47421", kErrAddrEmptyHost},
        ParseFail{"   :47421", kErrAddrEmptyHost}));

// peer_id is built from the parsed number, so the sign and leading zero in the input do not reach
// the id.
TEST(PeerId, PortWithoutSignOrLeadingZeros) {
    auto r = parse_peer_text("192.168.1.5:+047421");
    ASSERT_TRUE(r);
    EXPECT_EQ(peer_id(r->host, r->port), "192.168.1.5:47421");
}

TEST(PairingText, BuildsTheFormThatParsesBack) {
    EXPECT_EQ(pairing_text("10.0.0.7", 47421, kToken), "quorvel://10.0.0.7:47421/" + kToken);
    // An empty token still ends with the "/" after the port.
    EXPECT_EQ(pairing_text("10.0.0.7", 47421, ""), "quorvel://10.0.0.7:47421/");
    // Port 0 survives the round trip.
    auto back = parse_peer_text(pairing_text("192.168.1.5", 0, kToken));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (PeerText{"192.168.1.5", 0, kToken}));
}

// Twelve bytes in URL-safe Base64 without padding make 16 characters, since 12 × 4 / 3 = 16.
TEST(SyncToken, SixteenUrlSafeCharactersOfTwelveRandomBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto t = new_sync_token();
        ASSERT_TRUE(t) << t.error();
        ASSERT_EQ(t->size(), 16u);
        for (char c : *t) {
            EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_')
                << *t;
        }
        auto raw = base64::decode_url(*t);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), 12u);
        EXPECT_TRUE(token_usable(*t));
        seen.insert(*t);
    }
    // No two of the 64 tokens may be equal.
    EXPECT_EQ(seen.size(), 64u);
}

// token_set needs any non-blank character; token_usable needs 16 bytes once white space is
// trimmed.
TEST(SyncToken, SetAndUsableTrimWhiteSpace) {
    EXPECT_FALSE(token_set(""));
    EXPECT_FALSE(token_set(" \t "));
    EXPECT_TRUE(token_set("abc"));
    EXPECT_FALSE(token_usable("abc"));
    EXPECT_FALSE(token_usable("  abcdefghijklmno  "));  // 15 after trimming
    EXPECT_TRUE(token_usable("  " + kToken + "  "));
}

}  // namespace
}  // namespace quorvel::sync
