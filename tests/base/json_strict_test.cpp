#include "base/json_strict.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel::json {
namespace {

using testing::HasSubstr;

TEST(JsonStrict, AcceptsWellFormedValues) {
    const char* texts[] = {
        R"({"a":1,"b":[true,null,"x",-2.5],"c":{"d":{}}})",
        R"([1,[2,[3]],{"a":{"a":1}}])",
        "0", "-0", "true", "null", R"("中文\u00e9\ud83d\ude00")",
        // White space around the value is JSON white space.
        " \t\r\n{\"a\" : [ ] }\r\n\t ",
        // The same key in different objects is not a duplicate.
        R"([{"a":1},{"a":2}])", R"({"a":{"a":{"a":1}}})",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        auto r = parse_strict(t);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, Json::parse(t));
    }
}

TEST(JsonStrict, RefusesWhatTheLenientParserAccepts) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {R"({"a":1,"a":1})", "duplicate key \"a\""},
        {R"({"a":1,"b":{"c":1,"c":2}})", "duplicate key \"c\""},
        {R"([0,[{"x":{"y":1,"y":null}}]])", "duplicate key \"y\""},
        {"\xEF\xBB\xBF{}", "byte-order mark"},
        {"{} x", "trailing data"},
        {"{}{}", "trailing data"},
        {"1 2", "trailing data"},
        {"[1]]", "trailing data"},
        {"\"a\"\"b\"", "trailing data"},
        {"{}\v", "trailing data"},
        {"{}\xEF\xBB\xBF", "trailing data"},
        {"9223372036854775808", "integer out of range"},
        {"18446744073709551616", "integer out of range"},
        {"[-9223372036854775809]", "integer out of range"},
        {"1e400", "number overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_strict(c.text);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error(), HasSubstr(c.message));
    }
}

TEST(JsonStrict, SyntaxErrorsAreReportedWithTheirPosition) {
    const char* texts[] = {"", "   ", "{", "{\"a\":}", "[1,]", "{'a':1}", "nul", "\"\xFF\"", "\"\\ud800\""};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        auto r = parse_strict(t);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error(), HasSubstr("line 1, column"));
        EXPECT_THAT(r.error(), testing::Not(HasSubstr("json.exception")));
        EXPECT_THAT(r.error(), testing::Not(HasSubstr("\xFF")));
    }
    auto r = parse_strict("{\n  \"a\": 1\n} x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "trailing data at line 3, column 3");
}

TEST(JsonStrict, RefusesDeepNesting) {
    const std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_strict(ok).ok());
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto r = parse_strict(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "nesting too deep");
}

TEST(JsonStrictGuided, UnknownMembersAreReadPastAndLeftOut) {
    const KnownKeys inner{{{"n", nullptr}}};
    const KnownKeys root{{{"a", nullptr}, {"in", &inner}, {"list", nullptr}}};
    auto r = parse_strict(
        R"({"a":1,"x":{"d":1,"d":[18446744073709551616,{"e":1,"e":2}]},"in":{"n":2,"y":1,"y":2},"x":0,)"
        R"("list":[{"k":1}]})",
        root);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json::parse(R"({"a":1,"in":{"n":2},"list":[{"k":1}]})"));

    // What the record knows stays strict, at every level and inside known
    // values; the document as a whole too.
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {R"({"a":1,"x":{},"a":2})", "duplicate key \"a\""},
        {R"({"in":{"n":1,"n":2}})", "duplicate key \"n\""},
        {R"({"list":[{"k":1,"k":2}]})", "duplicate key \"k\""},
        {R"({"a":18446744073709551616})", "integer out of range"},
        {R"({"x":[1,2]} x)", "trailing data"},
    };
    for (const auto& c : refused) {
        auto bad = parse_strict(c.text, root);
        ASSERT_FALSE(bad.ok()) << c.text;
        EXPECT_NE(bad.error().find(c.error), std::string::npos) << c.text << " -> " << bad.error();
    }
    // Nothing of a skipped member is built, so its depth is no limit.
    const std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"a":3})";
    auto skipped = parse_strict(deep, root);
    ASSERT_TRUE(skipped.ok()) << skipped.error();
    EXPECT_EQ(*skipped, Json::parse(R"({"a":3})"));
    const std::string deep_known = R"({"list":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
    EXPECT_EQ(parse_strict(deep_known, root).error(), "nesting too deep");
}

// A record that may be written as an array of its values: each value is
// read by its own key's rules, so the records inside know their keys.
TEST(JsonStrictGuided, ARecordInArrayFormGuidesEachValueByItsKey) {
    const KnownKeys item{{{"n", nullptr}}};
    const KnownKeys inner{{{"n", nullptr}, {"items", &item}}, /*array_form=*/true};
    const KnownKeys root{{{"a", nullptr}, {"in", &inner}}, /*array_form=*/true};
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {R"([1,{"n":2,"x":{"d":1,"d":1}}])", R"([1,{"n":2}])"},
        {R"({"in":[5,[{"n":1,"x":1,"x":2}]]})", R"({"in":[5,[{"n":1}]]})"},
        {R"([1,[5,[{"n":1,"x":18446744073709551616}]]])", R"([1,[5,[{"n":1}]]])"},
        // Beyond the record's keys nothing is known: read strictly.
        {R"([1,{"n":2},{"n":3,"x":4}])", R"([1,{"n":2},{"n":3,"x":4}])"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict(c.text, root);
        ASSERT_TRUE(r.ok()) << c.text << " -> " << r.error();
        EXPECT_EQ(*r, Json::parse(c.want)) << c.text;
    }
    EXPECT_EQ(parse_strict(R"([1,{"n":2,"n":3}])", root).error(), "duplicate key \"n\"");
    EXPECT_EQ(parse_strict(R"([1,[5,[{"n":1,"n":1}]]])", root).error(), "duplicate key \"n\"");
    EXPECT_EQ(parse_strict(R"([1,{"n":2},{"x":1,"x":1}])", root).error(), "duplicate key \"x\"");
}

// Documents of 64 KiB and more have their long plain strings read past by a
// scan of their own; what they read as, and what is refused, stays the same.
TEST(JsonStrict, LongStringsInLargeDocumentsReadAsInSmallOnes) {
    const std::string b64 = [] {
        std::string s;
        while (s.size() < 70000) s += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo+/=";
        return s;
    }();
    const std::string mid(3000, 'm');
    const std::vector<std::string> accepted = {
        R"({"img":")" + b64 + R"(","b":")" + mid + R"(\n)" + mid + R"(","c":[")" + mid + R"(","x"],")" + mid +
            R"(":1,"d":"中文)" + mid + R"("})",
        R"([")" + b64 + R"(\")" + mid + R"(\\",")" + mid + R"(\\\\","\\\"",")" + mid + R"("])",
        R"({"e":"","f":")" + b64 + R"(" , "g" : [ "" , ")" + mid + R"(" ] })",
    };
    for (const std::string& t : accepted) {
        auto r = parse_strict(t);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, Json::parse(t));
    }

    // Strings cut from members that are read past do not shift the ones kept.
    const KnownKeys root{{{"a", nullptr}, {"img", nullptr}}};
    auto guided = parse_strict(R"({"x":[")" + mid + R"(",{")" + mid + R"(":")" + b64 + R"("}],"img":")" + b64 +
                                   R"(","a":")" + mid + R"("})",
                               root);
    ASSERT_TRUE(guided.ok()) << guided.error();
    EXPECT_EQ(*guided, (Json{{"a", mid}, {"img", b64}}));

    const struct {
        std::string text;
        std::string error;
    } refused[] = {
        {R"({"a":")" + b64 + R"(","a":")" + mid + R"("})", "duplicate key \"a\""},
        {R"({"a":")" + b64 + R"("} ")" + mid + R"(")", "trailing data"},
        {R"({"a":")" + b64 + "\x01" + mid + R"("})", "control character"},
        {R"({"a":")" + b64, "line 1"},
        {R"({"a":")" + b64 + R"(",})", "column " + std::to_string(b64.size() + 9)},
    };
    for (const auto& c : refused) {
        auto bad = parse_strict(c.text, root);
        ASSERT_FALSE(bad.ok()) << c.error;
        EXPECT_THAT(bad.error(), HasSubstr(c.error));
    }
}

TEST(JsonStrict, Int64Limits) {
    auto max = parse_strict("9223372036854775807");
    ASSERT_TRUE(max.ok());
    EXPECT_EQ(as_int64(*max).value(), INT64_MAX);
    auto min = parse_strict("-9223372036854775808");
    ASSERT_TRUE(min.ok());
    EXPECT_EQ(as_int64(*min).value(), INT64_MIN);
    // A value built in code, not parsed, is checked all the same.
    EXPECT_FALSE(as_int64(Json(uint64_t{9223372036854775808u})).ok());
}

TEST(JsonStrict, TypedReadersRefuseOtherKinds) {
    auto v = parse_strict(R"({"i":200,"f":200.0,"e":2e2,"s":"200","n":null,"t":true,"one":1,"five":5,"str":"x"})");
    ASSERT_TRUE(v.ok()) << v.error();
    const Json& j = *v;
    EXPECT_EQ(as_int64(j["i"]).value(), 200);
    for (const char* k : {"f", "e", "s", "n", "t"}) {
        SCOPED_TRACE(k);
        auto r = as_int64(j[k]);
        ASSERT_FALSE(r.ok());
        EXPECT_THAT(r.error(), HasSubstr("expected an integer"));
    }
    EXPECT_EQ(as_bool(j["t"]).value(), true);
    EXPECT_FALSE(as_bool(j["one"]).ok());
    EXPECT_FALSE(as_bool(j["s"]).ok());
    EXPECT_EQ(as_string(j["str"]).value(), "x");
    EXPECT_FALSE(as_string(j["five"]).ok());
    EXPECT_FALSE(as_string(j["n"]).ok());
}

TEST(JsonStrict, DumpCompact) {
    OrderedJson o;
    o["z"] = "设备";
    o["a"] = {1, true, nullptr};
    o["bad"] = "x\xFFy";
    EXPECT_EQ(dump_compact(o), "{\"z\":\"设备\",\"a\":[1,true,null],\"bad\":\"x\xEF\xBF\xBDy\"}");
    Json m = {{"z", 1}, {"a", "\n\""}};
    EXPECT_EQ(dump_compact(m), R"({"a":"\n\"","z":1})");
}

// dump_compact writes nlohmann's bytes itself; every case is checked against
// nlohmann's own dump with the same settings.
template <typename J>
std::string reference_dump(const J& v) {
    return v.dump(-1, ' ', /*ensure_ascii=*/false, J::error_handler_t::replace);
}

TEST(DumpCompactDifferential, TrickyStrings) {
    std::vector<std::string> texts = {
        "", "plain ascii", "\"", "\\", "\"\\\"", "/", "\x7f", "a\x7f" "b", "中文 设备 截止日期", "😀 emoji",
        // Boundaries of each sequence length.
        "\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
        "\xEF\xBF\xBD",  // U+FFFD itself
        // Overlong forms, surrogates, past U+10FFFF, bytes that never start one.
        "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xE0\x9F\xBF", "\xF0\x80\x80\x80", "\xF0\x8F\xBF\xBF",
        "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFE", "\xFF", "\x80", "\xBF",
        "\x80\x80\x80",
        // Sequences cut short: at the end, before ASCII, before another lead, before an escape.
        "\xC3", "\xE4\xB8", "\xF0\x9F\x98", "x\xE4\xB8", "\xE4\xB8x", "\xE4\xB8\xE4\xB8\xAD",
        "\xF0\x9F\x98\"", "\xE4\n", "\xC3\\", "\xF0\x9F\xC3\xA9", "ok\xFF" "ok\xC3\xA9\xFF\xFE",
    };
    // Every control character alone and inside text; NUL too.
    for (int c = 0; c < 0x20; ++c) {
        texts.push_back(std::string(1, static_cast<char>(c)));
        texts.push_back("ab" + std::string(1, static_cast<char>(c)) + "cd");
    }
    // Each special byte (and the plain bytes next to the limits) at every
    // offset of the first two blocks the fast scan reads whole, and of the
    // tail after them.
    for (const char* special :
         {"\"", "\\", "\n", "\x01", "\x1f", " ", "\x7f", "\x80", "\xC3\xA9", "\xFF", "\xE4\xB8"}) {
        for (size_t at = 0; at <= 35; ++at) {
            std::string t(35, 'x');
            t.insert(at, special);
            texts.push_back(t);
        }
    }
    for (const std::string& t : texts) {
        SCOPED_TRACE(testing::PrintToString(t));
        EXPECT_EQ(dump_compact(Json(t)), reference_dump(Json(t)));
        // Keys take the same path as values.
        const Json obj = {{t, t}};
        EXPECT_EQ(dump_compact(obj), reference_dump(obj));
        const OrderedJson ordered = {{t, 1}, {"k", t}};
        EXPECT_EQ(dump_compact(ordered), reference_dump(ordered));
    }
}

TEST(DumpCompactDifferential, RandomBytes) {
    // Bytes drawn mostly from the ones that matter: plain text, escapes,
    // continuation bytes, every kind of lead byte.
    const unsigned char pool[] = {'a', 'Z', ' ', '0', '"', '\\', '\n', '\t', 0x00, 0x1f, 0x7f, 0x80, 0x8f,
                                  0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf, 0xe0, 0xe4, 0xed, 0xef, 0xf0,
                                  0xf1, 0xf4, 0xf5, 0xff};
    uint32_t seed = 2024;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 20000; ++round) {
        const size_t len = (next() >> 16) % (round % 100 == 0 ? 3000 : 40);
        std::string t;
        for (size_t i = 0; i < len; ++i) {
            const uint32_t r = next() >> 8;
            t.push_back(static_cast<char>(r % 4 == 0 ? pool[(r >> 4) % std::size(pool)] : (r >> 4) & 0xff));
        }
        ASSERT_EQ(dump_compact(Json(t)), reference_dump(Json(t))) << testing::PrintToString(t);
    }
}

TEST(DumpCompactDifferential, NestedValuesAndNumbers) {
    const Json numbers = Json::array({0, -1, 1, std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max(),
                                      0.0, -0.0, 0.1, 1.5, -2.5e-300, 1e300, 123456789.0, 1e16,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(), true, false, nullptr});
    Json deep = "bottom\xFF";
    for (int i = 0; i < 100; ++i) deep = i % 2 == 0 ? Json::array({deep, i}) : Json{{"k\n" + std::to_string(i), deep}};
    const Json values[] = {
        Json::object(), Json::array(), Json::array({Json::object(), Json::array()}), numbers, deep,
        Json::parse(R"({"b":[1,{"x":null,"a":"é\u0001"}],"a":{"":""},"c":[[[]]]})"),
        Json::binary({1, 2, 3}), Json::binary({4, 5}, 7),
    };
    for (const Json& v : values) {
        EXPECT_EQ(dump_compact(v), reference_dump(v));
        // The same value with its objects in insertion order.
        const OrderedJson o = OrderedJson::parse(v.is_binary() ? "null" : v.dump(-1, ' ', false, Json::error_handler_t::replace));
        EXPECT_EQ(dump_compact(o), reference_dump(o));
    }
    OrderedJson row;
    row["id"] = 42;
    row["text"] = "第一行\n\"第二行\"\t\xE4\xB8";
    row["pinned"] = false;
    row["score"] = 0.25;
    row["files"] = OrderedJson::array({"C:\\Users\\me\\a.pdf"});
    EXPECT_EQ(dump_compact(row), reference_dump(row));
}

}  // namespace
}  // namespace quorvel::json
