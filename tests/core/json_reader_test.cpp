// The JSON reader: number classes, syntax faults with their positions, the skip, the nesting
// budget, and the page values built on it (members in byte order, last duplicate wins).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/reader.h"
#include "json/value.h"

namespace mv::json {
namespace {

using namespace std::string_literals;

// One expected reading per case. value is compared with whichever member kind selects, converted
// to double.
struct NumberCase {
    const char* text;
    Number::Kind kind;
    double value;  // compared for every class; exact for these values
    // Set when the value must keep a negative sign at zero.
    bool negative_zero = false;
};

// Classes as these cases show them: an integer with no fraction or exponent is u64 when it is not
// negative and at most 2^64 - 1. It is i64 when it is negative down to -2^63. Past either limit it
// becomes f64, as does "-0". A fraction or exponent always gives f64. Underflow such as 1e-400
// reads as 0 and is not an error.
TEST(JsonReader, ClassifiesNumbers) {
    const NumberCase cases[] = {
        {"0", Number::Kind::u64, 0},
        {"18446744073709551615", Number::Kind::u64, 18446744073709551615.0},
        {"18446744073709551616", Number::Kind::f64, 18446744073709551616.0},
        {"-1", Number::Kind::i64, -1},
        {"-9223372036854775808", Number::Kind::i64, -9223372036854775808.0},
        {"-9223372036854775809", Number::Kind::f64, -9223372036854775808.0},
        {"-0", Number::Kind::f64, 0, true},
        {"-0.0", Number::Kind::f64, 0, true},
        {"60.0", Number::Kind::f64, 60},
        {"1E2", Number::Kind::f64, 100},
        {"25e-2", Number::Kind::f64, 0.25},
        {"1e-400", Number::Kind::f64, 0},
        {"0.1", Number::Kind::f64, 0.1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_value(c.text);
        ASSERT_TRUE(v.ok()) << v.error();
        const Number& n = v->number();
        ASSERT_EQ(n.kind, c.kind);
        const double got = n.kind == Number::Kind::u64   ? static_cast<double>(n.u)
                           : n.kind == Number::Kind::i64 ? static_cast<double>(n.i)
                                                         : n.f;
        EXPECT_EQ(got, c.value);
        // The sign bit is expected for negative values and for the negative-zero cases, so "-0"
        // cannot pass as plain 0.
        EXPECT_EQ(std::signbit(got), c.negative_zero || c.value < 0);
    }
    // The lowest i64 must be held exactly in i, not only as equal once converted to double.
    auto max_i64 = parse_value("-9223372036854775808");
    ASSERT_TRUE(max_i64.ok());
    EXPECT_EQ(max_i64->number().i, INT64_MIN);
}

struct FaultCase {
    const char* text;
    const char* error;
};

TEST(JsonReader, SyntaxFaultsCarryTheirPosition) {
    const FaultCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"[1] 2", "trailing characters at line 1 column 5"},
        {"{}{}", "trailing characters at line 1 column 3"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[,1]", "expected value at line 1 column 2"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"[nul]", "expected ident at line 1 column 5"},
        {"falsy", "expected ident at line 1 column 5"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {"1e400", "number out of range at line 1 column 5"},
        {"-1.5e99999999999999999999", "number out of range at line 1 column 25"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\", "EOF while parsing a string at line 1 column 2"},
        {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
        {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
        // Surrogate escapes, one message per fault.
        {"\"\\uDC00\"", "invalid unicode code point at line 1 column 7"},
        {"\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
        {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\uD800", "EOF while parsing a string at line 1 column 7"},
        // Raw bytes that are not UTF-8, in values and in keys, counted through the byte that breaks.
        {"\"a\xFF" "b\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC3\xA7\xC3(\"", "invalid unicode code point at line 1 column 5"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 3"},
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},
        {"\"\\n\xE2\x82\"", "invalid unicode code point at line 1 column 6"},
        {"{\"k\xF5\":1}", "invalid unicode code point at line 1 column 4"},
        // Lines count line feeds; the column restarts after each.
        {"{\n  \"a\": [1,\n    x]\n}", "expected value at line 3 column 5"},
        {"[\r\n1\r\n,]", "trailing comma at line 3 column 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_value(c.text);
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error(), c.error);
    }
}

// 127 nested opens parse, and the 128th fails at its own bracket, column 128. In the mixed text,
// each "{\"a\":[" is 6 bytes and two levels. The limit is hit at the "[" of the 64th group, column
// 64 × 6 = 384, before the unfinished text matters.
TEST(JsonReader, NestingBudgetIs127Levels) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(parse_value(ok).ok());
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    auto v = parse_value(deep);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 128");

    // Mixed arrays and objects share one budget.
    std::string mixed;
    for (int i = 0; i < 64; ++i) mixed += "{\"a\":[";
    EXPECT_EQ(parse_value(mixed).error(), "recursion limit exceeded at line 1 column 384");
}

// skip_value has no depth limit: 100000 levels pass. It stops just after the value, leaving ",7"
// unread, so the offset is the size minus 2.
TEST(JsonReader, SkipsAnyDepthButChecksSyntax) {
    const std::string deep = std::string(100000, '[') + "{\"k\":\"\\u0041\"}" + std::string(100000, ']') + ",7";
    Reader deep_reader(deep);
    ASSERT_TRUE(deep_reader.skip_value().ok());
    EXPECT_EQ(deep_reader.offset(), deep.size() - 2);

    // The syntax messages match parse_value's, except for a comma before the closer. There, skip
    // reports the missing element or key rather than a trailing comma.
    const FaultCase cases[] = {
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1}", "expected `,` or `]` at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        // A skipped value is not given meaning: no number range, no surrogate pairing...
        {"[1e999, \"\\uDC00\"] x", nullptr},
        // ...and a comma before the closer asks for the element or member it announces.
        {"[1,]", "expected value at line 1 column 4"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Reader reader(c.text);
        auto s = reader.skip_value();
        // A null error means the skip must succeed. That case shows an out-of-range number and a
        // lone trailing surrogate pass, and that text after the skipped value is not checked.
        if (!c.error) {
            EXPECT_TRUE(s.ok()) << s.error();
            continue;
        }
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error(), c.error);
    }
}

// Scalars are read before being described, so the column falls after the value, as in "60.0" at 4.
// An array or object is named at its opening byte without being read: "  [1]" gives column 2 and
// "{}" column 0.
TEST(JsonReader, InvalidTypeDescribesWhatItFound) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected u32 at line 1 column 4"},
        {" true", "invalid type: boolean `true`, expected u32 at line 1 column 5"},
        {"-5", "invalid type: integer `-5`, expected u32 at line 1 column 2"},
        {"60.0", "invalid type: floating point `60.0`, expected u32 at line 1 column 4"},
        {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected u32 at line 1 column 6"},
        // An array or object is named without being consumed.
        {"  [1]", "invalid type: sequence, expected u32 at line 1 column 2"},
        {"{}", "invalid type: map, expected u32 at line 1 column 0"},
        // The value's own syntax fault wins over its type.
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"]", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Reader reader(c.text);
        // Leading whitespace is skipped first, so " true" is described from its value.
        reader.peek_ws();
        EXPECT_EQ(reader.invalid_type("u32").text, c.error);
    }
}

// Integral floats print with ".0" up to 1e15, and from 1e16 they take exponent form. Small values
// switch at 1e-6. Exponents carry no "+" and no padding.
TEST(JsonReader, FoundValueTexts) {
    const std::pair<double, const char*> floats[] = {
        {60.0, "60.0"},   {0.1, "0.1"},       {-0.0, "-0.0"},   {123.456, "123.456"},
        {1e15, "1000000000000000.0"},          {1e16, "1e16"},   {1e39, "1e39"},
        {-1.5e300, "-1.5e300"}, {0.00001, "0.00001"}, {0.000001, "1e-6"}, {1.25e-7, "1.25e-7"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(format_f64(value), text);

    EXPECT_EQ(found_number(Number::of_u64(18446744073709551615u)), "integer `18446744073709551615`");
    EXPECT_EQ(found_number(Number::of_i64(-5)), "integer `-5`");
    EXPECT_EQ(found_number(Number::of_f64(1e39)), "floating point `1e39`");
    EXPECT_EQ(found_bool(false), "boolean `false`");
    EXPECT_EQ(found_string("q\"b\\s\tn\nr\rz\0u\x01\x7F\xC2\x85\xC3\xA9"s),
              "string \"q\\\"b\\\\s\\tn\\nr\\rz\\0u\\u{1}\\u{7f}\\u{85}\xC3\xA9\"");
}

TEST(JsonValue, StringsResolveEscapes) {
    auto v = parse_value(R"("a\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83d\ude00\u0000z")");
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->string(), "a\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0z"s);
}

// Members come out sorted by raw bytes, so "B" (0x42) precedes "a", and "é", whose first byte is
// above ASCII, comes last. The later "a" replaces the object given first. find is case-sensitive,
// so "A" is absent. "-0" stays f64 with its sign set.
TEST(JsonValue, ObjectMembersInByteOrderLastDuplicateWins) {
    auto v = parse_value(R"({"b":1, "a":{"y":2,"x":3}, "B":true, "a":"last", "\u00e9":null, "aa":-0})");
    ASSERT_TRUE(v.ok()) << v.error();
    ASSERT_EQ(v->kind(), Value::Kind::object);
    std::vector<std::string> names;
    for (const auto& m : v->members()) names.push_back(m.first);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "aa", "b", "\xC3\xA9"}));
    EXPECT_EQ(*v->find("a"), Value("last"));
    EXPECT_EQ(v->find("aa")->number().kind, Number::Kind::f64);
    EXPECT_TRUE(std::signbit(v->find("aa")->number().f));
    EXPECT_EQ(v->find("A"), nullptr);

    // Whitespace around every token and separator is allowed. Empty containers and the empty
    // string compare equal to ones built directly.
    auto arr = parse_value(" [ null , false , [] , {} , \"\" ] ");
    ASSERT_TRUE(arr.ok()) << arr.error();
    EXPECT_EQ(*arr, Value(std::vector<Value>{Value(), Value(false), Value(std::vector<Value>{}),
                                             Value::object({}), Value("")}));
}

// Negative zero keeps both its sign and the ".0", matching format_f64.
TEST(JsonValue, DescribeNamesEachKind) {
    EXPECT_EQ(describe(Value()), "null");
    EXPECT_EQ(describe(Value(true)), "boolean `true`");
    EXPECT_EQ(describe(Value(Number::of_f64(-0.0))), "floating point `-0.0`");
    EXPECT_EQ(describe(Value("x")), "string \"x\"");
    EXPECT_EQ(describe(Value(std::vector<Value>{})), "sequence");
    EXPECT_EQ(describe(Value::object({})), "map");
}

}  // namespace
}  // namespace mv::json
