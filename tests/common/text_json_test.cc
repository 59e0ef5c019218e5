/*
 * Checks the text helpers for won amounts, UTF-8 length, cutting and repair, and the Korean
 * particle 로/으로, then the JSON layer. That layer has compact and pretty writers and a parser that
 * raises nlohmann::json::parse_error for repeated keys and for nesting, member counts or element
 * counts past their bounds. Accepted text must give the same value and key order as Json::parse.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "common/text.h"

namespace pavo {
namespace {

TEST(TextTest, WonWithThousandsCommas) {
  EXPECT_EQ(won(0), "0");
  EXPECT_EQ(won(999), "999");
  EXPECT_EQ(won(1000), "1,000");
  EXPECT_EQ(won(12345678), "12,345,678");
  EXPECT_EQ(won(-100000), "-100,000");
  // won_signed_minus puts a three-byte UTF-8 sign before the digits in place of the ASCII hyphen
  // that won uses.
  EXPECT_EQ(won_signed_minus(-1234), "\xE2\x88\x92" "1,234");
}

TEST(TextTest, CutsByCharactersNeverInsideOne) {
  const std::string s = "KODEX 레버리지";
  // Length counts characters, not bytes: six ASCII characters plus four Hangul syllables of three
  // bytes each make 10 characters from 18 bytes.
  EXPECT_EQ(utf8_length(s), 10u);
  EXPECT_EQ(utf8_prefix(s, 7), "KODEX 레");
  EXPECT_EQ(utf8_prefix(s, 100), s);
  // A stray invalid byte gives one replacement character, and the cut sequence at the end gives
  // one per leftover byte, two here.
  EXPECT_EQ(utf8_sanitize("a\xff" "b\xE2\x88"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(TextTest, TheParticleRoFollowsTheLastSound) {
  const struct {
    const char* word;
    const char* particle;
  } cases[] = {
      {"보수형", "으로"},                                             // ㅇ
      {"기본", "으로"},                                               // ㄴ
      {"가을", "로"},                                                 // ㄹ takes 로
      {"배당 반반", "으로"}, {"고배당", "으로"},     {"파보", "로"},  // no final consonant
      {"강도 3", "으로"},                                             // 삼
      {"강도 2", "로"},                                               // 이
      {"0", "으로"},                                                  // 영
      {"PAVO", "(으)로"},                                             // no Korean sound to go by
      {"", "(으)로"},        {"\xED\x95", "(으)로"},                  // a cut sequence
  };
  // The last character decides; a final digit is read by its Korean name, whose last sound then
  // picks the form.
  for (const auto& c : cases) EXPECT_EQ(particle_ro(c.word), c.particle) << c.word;
}

TEST(JsonTest, TwoWrittenForms) {
  Json j = Json::object();
  j["2026-02-16"] = false;
  j["name"] = "레버리지";
  j["list"] = {1, 2.5};
  EXPECT_EQ(dump_compact(j), R"({"2026-02-16": false, "name": "\ub808\ubc84\ub9ac\uc9c0", "list": [1, 2.5]})");
  EXPECT_EQ(dump_compact(j, false), R"({"2026-02-16": false, "name": "레버리지", "list": [1, 2.5]})");
  EXPECT_EQ(dump_pretty(j), "{\n \"2026-02-16\": false,\n \"name\": \"레버리지\",\n \"list\": [\n  1,\n  2.5\n ]\n}");
}

TEST(JsonTest, InvalidUtf8NeverMakesASaveThrow) {
  Json j = {{"msg", std::string("bad \xff byte")}};
  // nlohmann's dump throws on invalid UTF-8 under its default error handling, so both writers are
  // expected not to rely on that default.
  EXPECT_NO_THROW(dump_pretty(j));
  EXPECT_NO_THROW(dump_compact(j));
}

TEST(JsonTest, ReadsNanWrittenByOlderFilesAsNull) {
  // NaN and -Infinity are not JSON, yet they must read as null; the same word inside a string
  // stays text.
  const Json j = parse_json(R"({"a": NaN, "b": "NaN stays", "c": -Infinity})");
  EXPECT_TRUE(j["a"].is_null());
  EXPECT_EQ(j["b"], "NaN stays");
  EXPECT_TRUE(j["c"].is_null());
  EXPECT_THROW(parse_json("{broken"), nlohmann::json::exception);
}

TEST(JsonTest, NestingIsBoundedAtParse) {
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string t;
    for (int i = 0; i < depth; ++i) t += open;
    t += "1";
    for (int i = 0; i < depth; ++i) t += close;
    return t;
  };
  struct Case {
    const char* label;
    std::string text;
    bool parses;
  };
  // Brackets and braces both count toward depth, and exactly MAX_JSON_DEPTH levels still parse;
  // brackets inside a string, even after an escaped quote, do not count.
  const Case cases[] = {
      {"arrays at the limit", nested(MAX_JSON_DEPTH, "[", "]"), true},
      {"arrays one past the limit", nested(MAX_JSON_DEPTH + 1, "[", "]"), false},
      {"objects one past the limit", nested(MAX_JSON_DEPTH + 1, "{\"a\":", "}"), false},
      {"200 KB of objects", nested(40'000, "{\"a\":", "}"), false},
      {"brackets inside text do not count", "{\"a\": \"" + std::string(500, '[') + "\\\"{\"}", true},
  };
  for (const auto& c : cases) {
    if (c.parses) {
      EXPECT_NO_THROW(parse_json(c.text)) << c.label;
    } else {
      EXPECT_THROW(parse_json(c.text), nlohmann::json::parse_error) << c.label;
    }
  }
}

// A collection of n members: {"k0": 0, "k1": 1, ...} or [0, 1, ...].
std::string members(size_t n, bool object) {
  std::string t = object ? "{" : "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) t += ",";
    if (object) t += "\"k" + std::to_string(i) + "\":";
    t += std::to_string(i);
  }
  return t + (object ? "}" : "]");
}

TEST(JsonTest, RepeatedKeysAndOversizedCollectionsAreRefused) {
  struct Case {
    const char* label;
    std::string text;
    bool parses;
  };
  // A repeated key is refused at any depth, inside arrays and after a NaN token, while the same
  // key in separate objects is accepted.
  const Case cases[] = {
      {"a key given twice", R"({"cash": 5000000, "cash": 999999999999})", false},
      {"a key given twice in a nested object", R"({"own": {"161510": 3, "069500": 1, "161510": 300}})", false},
      {"a key given twice in an object inside an array", R"({"queue": [{"code": "1"}, {"code": "2", "code": "3"}]})",
       false},
      {"a key given twice after NaN", R"({"a": NaN, "enabled": true, "enabled": false})", false},
      {"one key in two objects", R"({"a": {"x": 1}, "b": {"x": 2}, "x": 3})", true},
      {"an object at the bound", members(MAX_JSON_OBJECT_MEMBERS, true), true},
      {"an object one past the bound", members(MAX_JSON_OBJECT_MEMBERS + 1, true), false},
      {"100,000 keys", "{\"own\":" + members(100'000, true) + "}", false},
      {"an array at the bound", members(MAX_JSON_ARRAY_ELEMENTS, false), true},
      {"an array one past the bound", members(MAX_JSON_ARRAY_ELEMENTS + 1, false), false},
  };
  for (const auto& c : cases) {
    if (c.parses) {
      EXPECT_NO_THROW(parse_json(c.text)) << c.label;
    } else {
      EXPECT_THROW(parse_json(c.text), nlohmann::json::parse_error) << c.label;
    }
  }
}

TEST(JsonTest, ParsedObjectsKeepTheirOrderAndValues) {
  const std::string text =
      R"({"z": 1, "a": [true, null, -2, 18446744073709551615, 1.5, "t", {}, []], "m": {"b": {"c": "한"}, "a": 2}})";
  const Json j = parse_json(text);
  // Comparing the dumps as well as the values makes key order part of the check; a top-level
  // scalar also parses.
  EXPECT_EQ(j, Json::parse(text));
  EXPECT_EQ(j.dump(), Json::parse(text).dump());
  EXPECT_EQ(parse_json("7"), Json(7));
  EXPECT_EQ(parse_json("\"x\""), Json("x"));
}

}  // namespace
}  // namespace pavo
