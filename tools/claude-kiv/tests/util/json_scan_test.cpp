/*
 * Checks the fast JSON scanner against the full reader. is_json must accept exactly what
 * parse_json accepts from valid UTF-8. member_spans returns the raw text of chosen object members,
 * for_each_element walks an array's elements, and string_value decodes one string span. Lone
 * surrogate escapes must decode to the replacement character the same way in every reader, and
 * find_lone_surrogate must find their offset.
 */
#include "util/json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/json.h"
#include "util/text.h"

namespace util_json_scan_test {

// The scan accepts exactly what the JSON reader accepts from valid UTF-8.
TEST(JsonScan, AcceptsWhatTheReaderAccepts) {
  // Accepted and refused texts are mixed in one list; each expectation comes from the reader, so
  // the rows need no flags. The refused texts include malformed UTF-8, trailing data, mismatched
  // brackets, and nesting far past the limit, both closed and unclosed.
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      " {\"a\":1} ",
      "\t[1,2,{\"b\":[true,false,null]}]\r\n",
      "\"s\"",
      "0",
      "-0.5e+3",
      "{\"a\":\"\\u00e9\\n\\\"\\\\\\/\"}",
      "{\"e\":\"\\ud83d\\ude00\"}",
      "\"\xE2\x80\x94\"",
      "[[[[[[[[[[]]]]]]]]]]",
      "\xEF\xBB\xBF{}",
      "{\"a\":{},\"b\":[]}",
      "\"\\ud83d\"",
      "\"\\ude00\"",
      "\"\\ud83d\\u0041\"",
      // refused
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "[1 2]",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "tru",
      "nul",
      "{\"a\":1}{}",
      "{} x",
      "'s'",
      "\"tab\there\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"open",
      "\"\xff\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x80\"",
      "[\"a\"]]",
      "[{]}",
      "{\"a\":[}",
      std::string(10000, '[') + std::string(10000, ']'),
      std::string(100000, '['),
  };
  for (const auto& t : texts) {
    // The UTF-8 check is combined with parse_json because parse_json on its own accepts a stray
    // byte inside a string, as json_test shows, and the scan must not accept it.
    const bool reader = util::is_valid_utf8(t) && util::parse_json(t).has_value();
    EXPECT_EQ(util::is_json(t), reader) << util::quote(t.substr(0, 60));
  }
}

TEST(JsonScan, MembersElementsAndStrings) {
  const std::string doc =
      R"({"type":"user","n":{"type":"inner"},"s":"a\"b\\","type":"last","arr":[1,"x",{"k":[2]}],"\u0074ag":"t"})";
  ASSERT_TRUE(util::is_json(doc));
  // Spans come back in the order the names are asked for. For the duplicate "type", the last one
  // wins; the "type" nested inside n is not matched; and the escaped key still matches "tag".
  const auto [type, n, s, tag, missing, arr] =
      util::member_spans<6>(doc, {"type", "n", "s", "tag", "missing", "arr"});
  EXPECT_EQ(type, "\"last\"");
  EXPECT_EQ(n, R"({"type":"inner"})");
  // Spans keep the raw text, quotes and escapes included; only string_value decodes it.
  EXPECT_EQ(util::string_value(*s), "a\"b\\");
  EXPECT_EQ(tag, "\"t\"");
  EXPECT_EQ(missing, std::nullopt);
  // A text that is not an object has no members, so every span is absent.
  EXPECT_EQ(util::member_spans<1>("[1]", {"type"})[0], std::nullopt);
  std::vector<std::string> elements;
  util::for_each_element(*arr, [&](std::string_view e) { elements.emplace_back(e); });
  EXPECT_EQ(elements, (std::vector<std::string>{"1", "\"x\"", R"({"k":[2]})"}));
  // An empty array, or a value that is not an array, calls the callback zero times.
  util::for_each_element("[ ]", [&](std::string_view) { ADD_FAILURE(); });
  util::for_each_element("{}", [&](std::string_view) { ADD_FAILURE(); });
  EXPECT_EQ(util::string_value("12"), std::nullopt);
}

// Strings are decoded as the JSON reader decodes them.
TEST(JsonScan, StringsDecodeAsTheReaderDecodesThem) {
  const std::vector<std::string> strings = {
      R"("")",
      R"("plain")",
      R"("\u00e9\n\t\r\b\f\/\\\"")",
      R"("\ud83d\ude00 and \u0041\u0000z")",
      "\"\xE2\x80\x94 raw\"",
      R"("a\\\\")",
      R"("cut inside an emoji \ud83d")",
      R"("\ude00\ud83d\ud83d\ude00\ud83d\u0041")",
  };
  for (const auto& s : strings) {
    SCOPED_TRACE(s);
    ASSERT_TRUE(util::is_json(s));
    // The same decoding must hold for empty strings, every short escape, raw multibyte text and
    // strings cut inside a pair.
    EXPECT_EQ(util::string_value(s), util::parse_json(s)->get<std::string>());
  }
}

// Node writes a string cut inside an emoji with the cut half as a lone escape: every reader
// takes it as U+FFFD and keeps the rest, and an escaped backslash before "ud83d" is no escape.
TEST(JsonScan, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // In the third row only the first high escape is lone, and the next two form a pair. In the last
  // two rows, an even number of backslashes makes "ud83d" plain text, while an odd number leaves a
  // real escape.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"("\ud83d")", fffd},
      {R"("ab\udc00cd")", "ab" + fffd + "cd"},
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
      {R"("\ud83dA\ude00")", fffd + "A" + fffd},
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\\\ud83d")", "\\" + fffd},
  };
  for (const auto& [json, want] : rows) {
    SCOPED_TRACE(json);
    ASSERT_TRUE(util::is_json(json));
    EXPECT_EQ(util::string_value(json), want);
    EXPECT_EQ(util::parse_json(json), util::Json(want));
    // The reader that stops at the first value must give the same result when text follows on a
    // later line.
    EXPECT_EQ(util::parse_first_json(json + "\nDIGEST:x"), util::Json(want));
    std::string error;
    EXPECT_EQ(util::parse_json_explained(json, error), util::Json(want)) << error;
  }
  EXPECT_EQ(util::find_lone_surrogate(R"({"a":"\ud83d\ude00","b":"\\udc00"})", 0),
            std::string_view::npos);
  // Offset 19 is the backslash of the final low escape, which has no high escape before it; the
  // pair just ahead of it is not reported.
  EXPECT_EQ(util::find_lone_surrogate(R"(["\n","\ud83d\ude00\udc00"])", 0), 19u);
  EXPECT_FALSE(util::is_json(R"("\ud83d\u12")"));
}

}  // namespace util_json_scan_test
