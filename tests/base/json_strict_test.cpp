#include "base/json_strict.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace quorvel::json
