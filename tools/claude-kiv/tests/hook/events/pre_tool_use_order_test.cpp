// PreToolUse through the recording environment: the parts of its answer against the table of
// its slots, which the process tests see only one or two at a time.
#include <gtest/gtest.h>

#include "hook/context/answer_slots.h"
#include "hook/events/handlers.h"
#include "support/recording_env.h"
#include "support/slot_order.h"
#include "util/json.h"

namespace hook_events_pre_tool_use_order_test {

using hook::ToolSlot;
using testing_support::CoreAnswer;
using testing_support::expect_slot_order;
using testing_support::RecordingEnv;

// A perched session of tavo with a rotation accepted before this tool call, a parked message, a
// polled one and a now-signal.
RecordingEnv perched() {
  RecordingEnv env;
  env.cap = 1u << 20;
  env.vars = {
      {"KIV_ENDPOINT_ID", "tavo"}, {"QUOR_SESSION_ID", "s"}, {"ZARU_ADAPTER_OPTION", "claude-kiv"}};
  env.state["state/session/tavo.sid"] = "s";
  env.state["state/rotation/tavo.pending"] = "v2 accepted s";
  env.answers = {
      CoreAnswer{{"adapter", "get-string", "claude-kiv", "skills.send"}, "SEND"},
      CoreAnswer{{"api", "--adapter", "claude-kiv", "poll"},
                 "<EVENT type=\"msg\" from=\"late\">polled</EVENT>"},
      CoreAnswer{{"api", "--adapter", "claude-kiv", "now-signal"}, "NOW"},
  };
  env.park["tavo"] = {"<EVENT type=\"msg\" from=\"early\">parked</EVENT>"};
  return env;
}

std::string context_of(const std::string& emitted) {
  const auto doc = util::parse_json(emitted);
  if (!doc) return "";
  return doc->value("/hookSpecificOutput/additionalContext"_json_pointer, std::string());
}

// Every slot filled, in two calls: a skill the model invokes (no nudge then) and an agent spawn.
TEST(PreToolUseOrder, EveryPartStandsWhereTheTableDeclaresIt) {
  const util::Json common = {{"session_id", "s"}, {"prompt_id", "p1"}};
  for (const bool skill : {true, false}) {
    RecordingEnv env = perched();
    util::Json payload = common;
    payload["tool_name"] = skill ? "Skill" : "Agent";
    payload["tool_input"] =
        skill ? util::Json{{"skill", "zaru:send"}} : util::Json{{"prompt", "x"}};
    hook::on_pre_tool_use(env, payload);
    std::vector<std::pair<ToolSlot, std::string>> rows = {
        {ToolSlot::NowSignal, "\nNOW"},
        {ToolSlot::Polled, "<zaru_messages from=\"late\""},
        {ToolSlot::Parked, "<zaru_messages from=\"early\""},
        {ToolSlot::PerchRestored, "<zaru_perch_restored endpoint=\"tavo\""}};
    rows.push_back(
        skill ? std::pair{ToolSlot::Skill, std::string("<zaru_skill name=\"send\">")}
              : std::pair{ToolSlot::Reachability, std::string("<kiv_reachability_notice>")});
    expect_slot_order(context_of(env.emitted), rows);
    EXPECT_TRUE(env.park["tavo"].empty());
  }
}

}  // namespace hook_events_pre_tool_use_order_test
