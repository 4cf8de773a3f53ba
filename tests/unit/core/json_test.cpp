/*
 * Pins down the way from JSON text to typed fields. parse_json_strict turns text into a value or
 * an error, and json_as and Record then work on the parsed value, so syntax errors and type errors
 * arise at separate steps. A record may be an object or an array whose values stand in field
 * order. Error texts are compared word for word, so rewording a message fails a test here.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// A repeated key is refused at the top and in nested objects, where nlohmann's plain parse would
// quietly keep one of the values.
TEST(StrictJson, RefusesWhatALenientParserWouldAccept) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"a":1})", true},
      {R"({"a":1,"a":2})", false},                 // duplicate key
      {R"({"o":{"k":1,"k":1}})", false},           // duplicate in a nested object
      {R"([{"k":1},{"k":1}])", true},              // same key in two objects is fine
      {R"({"a":1} x)", false},                     // trailing text
      {R"({"a":1}   )", true},                     // trailing white space is fine
      {"", false},
      {R"({"a":"\xff"})", false},                  // invalid UTF-8 in a string
      {"\xEF\xBB\xBF{}", false},                   // byte order mark before the value
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).has_value(), c.valid) << c.text;
}

// nlohmann's reader stops at a NUL byte as if the input ended there.
TEST(StrictJson, RefusesANulByteAnywhere) {
  using namespace std::string_literals;
  // The s suffix keeps the full length; a plain char pointer would end at the first NUL and hide
  // the bytes after it.
  const std::string cases[] = {
      "{\"a\":1}\0junk"s, "{\"a\":1}\0"s, "\0"s, "[1,\0 2]"s, "{\"a\":\"x\0y\"}"s, "{\"a\":1}  \0{\"a\":2}"s,
  };
  for (const std::string& text : cases) {
    auto parsed = parse_json_strict(text);
    // gtest evaluates the streamed part only when the expectation fails, which is when parsed
    // holds a value to dump.
    EXPECT_FALSE(parsed.has_value()) << parsed->dump();
  }
  EXPECT_EQ(parse_json_strict("{\"a\":1}\n\0junk"s).error(), "NUL byte at line 2 column 1");
}

TEST(StrictJson, DepthLimit) {
  // nested(2) is "[[]]", so the number is the count of arrays open at once; 128 is the deepest
  // accepted.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json_strict(nested(128)).has_value());
  EXPECT_FALSE(parse_json_strict(nested(129)).has_value());
}

TEST(StrictJson, KeepsKeyOrderAndWritesExactBytes) {
  auto json = parse_json_strict(R"({"z":1,"a":[true,null],"m":{"w":1180.0,"h":"й"}})");
  ASSERT_TRUE(json);
  EXPECT_EQ(to_compact(*json), R"({"z":1,"a":[true,null],"m":{"w":1180.0,"h":"й"}})");
  EXPECT_EQ(to_pretty(*json),
            "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null\n  ],\n  \"m\": {\n    \"w\": 1180.0,\n    \"h\": \"й\"\n  }\n}");
  EXPECT_EQ(to_pretty(Json::object()), "{}");
  EXPECT_EQ(to_compact(Json("a\"b\\c\n\x01")), R"("a\"b\\c\n\u0001")");
}

TEST(JsonAs, TypeAndRangeMessages) {
  auto parse = [](const char* text) { return *parse_json_strict(text); };
  EXPECT_EQ(json_as<bool>(parse(R"("yes")")).error(), R"(invalid type: string "yes", expected a boolean)");
  EXPECT_EQ(json_as<bool>(parse("null")).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(json_as<std::string>(parse("5")).error(), "invalid type: integer `5`, expected a string");
  // A fraction is a wrong type for an integer, while a whole number outside the range is a wrong
  // value.
  EXPECT_EQ(json_as<std::uint32_t>(parse("1.5")).error(), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(json_as<std::uint32_t>(parse("-1")).error(), "invalid value: integer `-1`, expected u32");
  // 4294967296 is 2^32, one more than a u32 can hold; the next check takes the largest that fits.
  EXPECT_EQ(json_as<std::uint32_t>(parse("4294967296")).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(*json_as<std::uint32_t>(parse("4294967295")), 4294967295u);
  EXPECT_EQ(*json_as<std::uint64_t>(parse("18446744073709551615")), 18446744073709551615ull);
  // 2^63 parses as an unsigned number but is one past the largest i64, so the range check must not
  // cast first.
  EXPECT_EQ(json_as<std::int64_t>(parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(*json_as<std::int32_t>(parse("-2147483648")), -2147483648);
  EXPECT_EQ(json_as<std::uint8_t>(parse("[]")).error(), "invalid type: sequence, expected u8");
  EXPECT_EQ(json_as<std::uint8_t>(parse("{}")).error(), "invalid type: map, expected u8");
  // A whole number is accepted as a double, though 1.5 is not accepted as an integer.
  EXPECT_EQ(*json_as<double>(parse("3")), 3.0);
}

TEST(Record, ObjectAndArrayFormsReadAlike) {
  for (const char* text : {R"({"name":"x","count":3})", R"(["x",3])"}) {
    auto json = *parse_json_strict(text);
    // The list gives the keys of an object and also the positions in an array: "count" is the
    // second value of ["x",3].
    auto record = Record::open(json, "Thing", {"name", "count"});
    ASSERT_TRUE(record) << text;
    EXPECT_EQ(*record->required<std::string>("name"), "x");
    EXPECT_EQ(*record->required<std::uint32_t>("count"), 3u);
  }
}

TEST(Record, MissingExtraAndDefaults) {
  // A short array opens, and its absent values act like absent keys: required fails, or_default
  // gives its fallback of 7 and optional succeeds with nothing in it.
  auto shortened = *parse_json_strict(R"(["x"])");
  auto record = Record::open(shortened, "Thing", {"name", "count"});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->required<std::uint32_t>("count").error(), "missing field `count`");
  EXPECT_EQ(*record->or_default<std::uint32_t>("count", 7), 7u);
  EXPECT_FALSE(record->optional<std::uint32_t>("count")->has_value());

  auto too_long = *parse_json_strict(R"(["x",1,2])");
  EXPECT_EQ(Record::open(too_long, "Thing", {"name", "count"}).error(),
            "invalid length 3, expected struct Thing with 2 elements");
  EXPECT_EQ(Record::open(*parse_json_strict("7"), "Thing", {"name"}).error(),
            "invalid type: integer `7`, expected struct Thing");

  // A null is not an absent field: or_default uses its fallback only for the latter.
  auto with_null = *parse_json_strict(R"({"flag":null})");
  auto r = *Record::open(with_null, "Thing", {"flag"});
  EXPECT_FALSE(r.or_default<bool>("flag", false).has_value());  // null is not a boolean
  EXPECT_FALSE(r.optional<bool>("flag")->has_value());          // but an optional may be null
}

TEST(Record, OpenExactWantsEveryFieldOfAnArray) {
  const std::initializer_list<std::string_view> fields = {"name", "count"};
  // Record::open takes ["x"] and leaves "count" missing; open_exact refuses an array that is
  // shorter or longer than the field list.
  EXPECT_EQ(Record::open_exact(*parse_json_strict(R"(["x"])"), "Thing", fields).error(), "invalid length");
  EXPECT_EQ(Record::open_exact(*parse_json_strict(R"(["x",1,2])"), "Thing", fields).error(), "invalid length");
  EXPECT_EQ(*Record::open_exact(*parse_json_strict(R"(["x",1])"), "Thing", fields)->required<std::uint32_t>("count"), 1u);
  // An object may still leave fields out: the reader of each field decides.
  auto partial = Record::open_exact(*parse_json_strict(R"({"name":"x"})"), "Thing", fields);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->required<std::uint32_t>("count").error(), "missing field `count`");
  EXPECT_EQ(Record::open_exact(*parse_json_strict("7"), "Thing", fields).error(),
            "invalid type: integer `7`, expected struct Thing");
}

}  // namespace
}  // namespace orvane
