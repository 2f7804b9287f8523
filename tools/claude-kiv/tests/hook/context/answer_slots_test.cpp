/*
 * Checks join_parts, which drops empty parts and joins the rest with one line feed each without
 * trimming them. It also checks ToolAnswer, whose filled slots are joined in the enum's declared
 * order, whatever order they were filled in.
 */
#include "hook/context/answer_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hook_context_answer_slots_test {

TEST(AnswerSlots, JoinsThePartsThatAreNotEmptyWithOneLineFeed) {
  struct Row {
    std::vector<std::string> parts;
    std::string joined;
  };
  // "b\n" keeps its own line feed, so a doubled one follows it. A part that is only "\n" is not
  // empty and is kept.
  const std::vector<Row> rows = {
      {{}, ""},
      {{"", "", ""}, ""},
      {{"a"}, "a"},
      {{"", "a", ""}, "a"},
      {{"a", "", "b\n", "c"}, "a\nb\n\nc"},
      {{"\n", "b"}, "\n\nb"},
  };
  for (auto row : rows) EXPECT_EQ(hook::join_parts(row.parts), row.joined) << row.joined;
}

TEST(AnswerSlots, SlotsJoinInTheirDeclaredOrderWhateverTheFillingOrder) {
  hook::ToolAnswer answer;
  answer.fill(hook::ToolSlot::Reachability, "nudge");
  answer.fill(hook::ToolSlot::Parked, "parked");
  answer.fill(hook::ToolSlot::Skill, "skill");
  // An empty fill adds no line, so NowSignal leaves no gap.
  answer.fill(hook::ToolSlot::NowSignal, "");
  // The result follows slot order (Skill, Parked, Reachability), not fill order. joined is called
  // on an rvalue, so the answer is moved from.
  EXPECT_EQ(std::move(answer).joined(), "skill\nparked\nnudge");
}

}  // namespace hook_context_answer_slots_test
