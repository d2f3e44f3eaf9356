/*
 * Feeds tables of texts to the strict JSON parser and checks both answers. A text that should pass
 * must equal what nlohmann parses from it, and a refused one must carry an error whose wording is
 * checked but which never shows the input. Nesting depth and the number types kept by the parser
 * are checked as well.
 */
#include "json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zentoka {
namespace {

TEST(StrictJson, RepeatedMembersAreRefusedAtAnyDepth) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"a":1,"b":2})", true},
        {R"({"a":1,"a":1})", false},
        {R"({"a":1,"b":2,"a":3})", false},
        {R"({"a":{"x":1,"x":2}})", false},
        {R"({"list":[{"x":1},{"x":2,"y":0,"x":3}]})", false},
        {R"([[{"k":0,"k":0}]])", false},
        {R"({"a":"\u0061","\u0061":1})", false},  // the same name, once escaped
        {R"({"":1,"":2})", false},
        // The same name in sibling or nested objects is fine.
        {R"({"a":{"a":{"a":1}},"b":{"a":2}})", true},
        {R"([{"x":1},{"x":2}])", true},
        {R"({"a":1,"A":2})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = json::parse(c.text);
        EXPECT_EQ(parsed.has_value(), c.accepted);
        if (c.accepted && parsed) {
            EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
        }
        if (!c.accepted && !parsed) {
            EXPECT_NE(parsed.error().find("repeated member"), std::string::npos);
        }
    }
}

TEST(StrictJson, MalformedTextIsRefused) {
    const std::string cases[] = {
        "",    "{",           R"({"a":1,})", R"({"a":1} x)", "[1,2",        "{'a':1}",
        "NaN", R"("\ud800")", "\"\xFF\"",    "// c\n{}",     R"({"a":01})",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        const auto parsed = json::parse(text);
        ASSERT_FALSE(parsed.has_value());
        // rfind with position 0 can match only at index 0, so this checks the prefix.
        EXPECT_EQ(parsed.error().rfind("invalid JSON", 0), 0U) << parsed.error();
    }
}

TEST(StrictJson, ErrorNeverQuotesTheInput) {
    // nlohmann's own message would echo the last token read: here a part of a secret.
    const auto parsed = json::parse(R"({"secret":"JBSWY3DPEHPK3PXP" "x"})");
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().find("JBSW"), std::string::npos) << parsed.error();
    const auto literal = json::parse(R"({"secret":JBSWY3DPEHPK3PXP})");
    ASSERT_FALSE(literal.has_value());
    EXPECT_EQ(literal.error().find("JBSW"), std::string::npos) << literal.error();
}

TEST(StrictJson, NestingIsBounded) {
    // Gives depth opening brackets and then as many closing ones: 2 gives "[[]]".
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(json::parse(nested(json::MAX_DEPTH)).has_value());
    EXPECT_FALSE(json::parse(nested(json::MAX_DEPTH + 1)).has_value());
    // A parser that recursed before checking the bound could run out of stack here.
    EXPECT_FALSE(json::parse(nested(100'000)).has_value());
}

TEST(StrictJson, ValuesKeepTheirTypes) {
    // 18446744073709551615 is 2^64 - 1 and fits only an unsigned 64-bit integer; 6.0 must stay a
    // float although its value is whole.
    const auto parsed = json::parse(R"({"u":18446744073709551615,"i":-1,"f":6.0,"s":"x","n":null,"b":true})");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_TRUE((*parsed)["u"].is_number_unsigned());
    EXPECT_TRUE((*parsed)["i"].is_number_integer());
    EXPECT_TRUE((*parsed)["f"].is_number_float());
    EXPECT_TRUE((*parsed)["s"].is_string());
    EXPECT_TRUE((*parsed)["n"].is_null());
    EXPECT_TRUE((*parsed)["b"].is_boolean());
}

}  // namespace
}  // namespace zentoka
