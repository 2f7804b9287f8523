/*
 * Checks that a commune payload is taken only when the text, after leading whitespace, opens with
 * the exact, case-sensitive ">>commune<<" tag, and that plan_dispatch gathers those payloads in
 * order. It also checks that complete_line_prefix keeps only whole lines.
 */
#include "hook/legs/transcript_tags.h"

#include <gtest/gtest.h>

namespace hook_legs_transcript_tags_test {

using Texts = std::vector<std::string>;

TEST(TranscriptTags, CommunePayload) {
  // A bare tag gives an empty payload rather than none. The payload keeps its own trailing line
  // feed but not the blank right after the tag.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {">>commune<<\nctx delta here", "ctx delta here"},
      {"  \n>>commune<< body", "body"},
      {">>commune<<\n!!wake!!\nfinal state\n", "!!wake!!\nfinal state\n"},
      {">>commune<<", ""},
      {"some text >>commune<< not a commune", std::nullopt},
      {">>Commune<< body", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(hook::commune_payload(text), want) << text;
  EXPECT_TRUE(hook::plan_dispatch({"nothing here"}).communes.empty());
  EXPECT_EQ(hook::plan_dispatch({">>commune<< a", "prose", " >>commune<<b"}).communes,
            (Texts{"a", "b"}));
}

TEST(TranscriptTags, CompleteLinePrefix) {
  const auto p = hook::complete_line_prefix("line one\nline two\npartial-being-written");
  EXPECT_EQ(p.text, "line one\nline two\n");
  // "line one\n" and "line two\n" are 9 bytes each, so the length of 18 counts both line feeds.
  EXPECT_EQ(p.length, 18u);
  EXPECT_EQ(hook::complete_line_prefix("no newline yet").length, 0u);
  EXPECT_EQ(hook::complete_line_prefix("").text, "");
}

}  // namespace hook_legs_transcript_tags_test
