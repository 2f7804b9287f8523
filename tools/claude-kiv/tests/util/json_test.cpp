#include "util/json.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
