#include "util/json.h"

#include <gtest/gtest.h>

#include "util/json_scan.h"

namespace util_json_test {

TEST(Json, ObjectsWriteKeysInByteOrder) {
  util::Json j = {{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}};
  EXPECT_EQ(util::dump_compact(j), "{\"B\":3,\"a\":2,\"b\":1,\"\xc3\xa9\":4}");
  EXPECT_EQ(util::dump_pretty(util::Json{{"k", {1}}}), "{\n  \"k\": [\n    1\n  ]\n}");
}

TEST(Json, DumpReplacesInvalidUtf8) {
  util::Json j = std::string("a\xff");
  EXPECT_EQ(util::dump_compact(j), "\"a\xef\xbf\xbd\"");
}

TEST(Json, StrictAndFirstValueReads) {
  EXPECT_TRUE(util::parse_json(" {\"a\":1} \n"));
  EXPECT_FALSE(util::parse_json("{\"a\":1}\n{\"b\":2}"));
  EXPECT_FALSE(util::parse_json(""));
  EXPECT_FALSE(util::parse_json("{broken"));
  const auto first = util::parse_first_json("{\"a\":1}\n{\"b\":2}\ntrailing words");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["a"], 1);
  // A stray byte inside a string does not reject the whole document.
  const auto odd = util::parse_json("{\"p\":\"x\xffy\"}");
  ASSERT_TRUE(odd);
  EXPECT_EQ((*odd)["p"], "x\xef\xbf\xbdy");
}

// Only a string member reads as one: a missing member, one of another type and a value that is
// not an object all read as absent (and as empty text).
TEST(Json, StringMembersAreReadOnlyFromStringsInObjects) {
  const struct {
    const char* json;
    const char* want;  // null: absent
  } rows[] = {
      {R"({"k":"v"})", "v"},    {R"({"k":""})", ""},        {R"({"K":"v"})", nullptr},
      {R"({"k":1})", nullptr},  {R"({"k":null})", nullptr}, {R"({"k":["v"]})", nullptr},
      {R"({"k":{}})", nullptr}, {R"(["k","v"])", nullptr},  {R"("k")", nullptr},
  };
  for (const auto& row : rows) {
    const auto doc = util::parse_json(row.json);
    ASSERT_TRUE(doc) << row.json;
    const std::string* member = util::json_string_member(*doc, "k");
    EXPECT_EQ(member != nullptr, row.want != nullptr) << row.json;
    if (member != nullptr && row.want != nullptr) {
      EXPECT_EQ(*member, row.want) << row.json;
    }
    EXPECT_EQ(util::json_string_or_empty(*doc, "k"), row.want != nullptr ? row.want : "")
        << row.json;
  }
}

// A number past double's range is valid JSON: it must not cost the fields around it.
TEST(Json, NumbersOutOfRangeDoNotRejectTheDocument) {
  const auto doc = util::parse_json(
      R"({"big":1e400,"neg":-2.5E+999,"tiny":1e-400,"s":"1e400 \" 9e999","a":[1e5e],"ok":1})");
  EXPECT_FALSE(doc);  // "1e5e" is no number at all
  const auto fixed = util::parse_json(
      R"({"big":1e400,"neg":-2.5E+999,"tiny":1e-400,"s":"1e400 \" 9e999","ok":1})");
  ASSERT_TRUE(fixed);
  EXPECT_EQ((*fixed)["ok"], 1);
  EXPECT_EQ((*fixed)["s"], "1e400 \" 9e999");
  EXPECT_GT((*fixed)["big"].get<double>(), 1e308);
  EXPECT_LT((*fixed)["neg"].get<double>(), -1e308);
}

}  // namespace util_json_test

namespace util_json_test {

// Nesting up to the limit reads; one level past it is refused by every reader alike, at once:
// a text nested without end must not cost memory by the level.
TEST(Json, NestingPastTheLimitIsRefusedByEveryReader) {
  const auto nested = [](std::size_t depth, std::string_view open, std::string_view close) {
    std::string out;
    for (std::size_t i = 0; i < depth; ++i) out += open;
    out += "1";
    for (std::size_t i = 0; i < depth; ++i) out += close;
    return out;
  };
  struct Row {
    std::string text;
    bool read;
  };
  const std::vector<Row> rows = {
      {nested(util::MAX_JSON_DEPTH, "[", "]"), true},
      {nested(util::MAX_JSON_DEPTH + 1, "[", "]"), false},
      {nested(util::MAX_JSON_DEPTH, "{\"k\":", "}"), true},
      {nested(util::MAX_JSON_DEPTH + 1, "{\"k\":", "}"), false},
      {"{\"s\":\"" + std::string(2000, '[') + "\"," +
           "\"a\":" + nested(util::MAX_JSON_DEPTH - 1, "[", "]") + "}",
       true},
      // Past the limit the text need not even close: it is refused before its end is seen.
      {std::string(8 << 20, '['), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40) + " (" + std::to_string(row.text.size()) + " bytes)");
    EXPECT_EQ(util::parse_json(row.text).has_value(), row.read);
    EXPECT_EQ(util::parse_first_json(row.text).has_value(), row.read);
    EXPECT_EQ(util::is_json(row.text), row.read);
    EXPECT_EQ(util::json_too_deep(row.text), !row.read);
    std::string error;
    EXPECT_EQ(util::parse_json_explained(row.text, error).has_value(), row.read);
    EXPECT_EQ(error, row.read ? "" : std::string(util::JSON_TOO_DEEP));
  }
}

}  // namespace util_json_test
