#include "hook/legs/transcript_tags.h"

#include <gtest/gtest.h>

namespace {

using Texts = std::vector<std::string>;

TEST(TranscriptTags, CommunePayload) {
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
  EXPECT_EQ(p.length, 18u);
  EXPECT_EQ(hook::complete_line_prefix("no newline yet").length, 0u);
  EXPECT_EQ(hook::complete_line_prefix("").text, "");
}

TEST(TranscriptTags, AssistantTexts) {
  const std::string user = R"({"type":"user","message":{"role":"user","content":"assistant?"}})";
  const std::string mixed =
      R"({"type":"assistant","message":{"role":"assistant","content":[)"
      R"({"type":"thinking","thinking":"hm"},{"type":"text","text":"hi"},)"
      R"({"type":"tool_use","name":"Bash","input":{}},{"type":"text","text":""},)"
      R"({"type":"text","text":"  "}]}})";
  const std::string result =
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"x"}]}})";
  const std::string plain =
      R"({"type":"assistant","message":{"role":"assistant","content":"plain string"}})";
  const std::string wrong_role =
      R"({"type":"assistant","message":{"role":"user","content":[{"type":"text","text":"no"}]}})";
  const std::vector<std::pair<std::string, Texts>> rows = {
      {"not json\n{\"type\":\"user\"}\n", {}},
      {"", {}},
      {user + "\n" + mixed + "\r\n" + result + "\n", {"hi", "  "}},
      {plain + "\n" + wrong_role + "\n\n   \n", {}},
      // A stray byte inside a text is replaced, never a reason to drop the line.
      {R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"caf)"
       "\xE9"
       R"("}]}})",
       {"caf\xEF\xBF\xBD"}},
  };
  for (const auto& [text, want] : rows) {
    EXPECT_EQ(hook::assistant_texts_from_jsonl(text), want) << text;
  }
}

}  // namespace
