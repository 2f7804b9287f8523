// UserPromptSubmit through the recording environment: the order of its effects and of the parts
// of the context, which the process tests see only as a whole.
#include <gtest/gtest.h>

#include "hook/context/answer_slots.h"
#include "hook/events/handlers.h"
#include "support/recording_env.h"
#include "support/slot_order.h"
#include "util/text.h"

namespace hook_events_user_prompt_submit_order_test {

using hook::PromptSlot;
using testing_support::CoreAnswer;
using testing_support::expect_slot_order;
using testing_support::RecordingEnv;
using Argv = hook::Args;

const std::string UPDATE = "<EVENT type=\"notify\" from=\"kiv-update\">v0.30.0 is out</EVENT>";

// A perched session of tavo, proven by its sid carrier; a live node with texts and frames.
RecordingEnv perched() {
  // A session counts as perched here because the sid carrier in state holds the same id ("s") as
  // QUOR_SESSION_ID and the payload's session_id; the last test leaves the carrier out, and the
  // ambient id is then refused for want of custody proof.
  RecordingEnv env;
  env.vars = {
      {"KIV_ENDPOINT_ID", "tavo"}, {"QUOR_SESSION_ID", "s"}, {"ZARU_ADAPTER_OPTION", "claude-kiv"}};
  env.state["state/session/tavo.sid"] = "s";
  // The poll answer carries the update notice right after an ordinary message, yet the tests
  // expect that notice in its own Update slot rather than among the polled messages.
  env.answers = {
      CoreAnswer{{"adapter", "get-string", "claude-kiv", "skills.live"}, "LIVE"},
      CoreAnswer{{"endpoint", "list"}, "ROSTER"},
      CoreAnswer{{"api", "--adapter", "claude-kiv", "poll"},
                 "<EVENT type=\"msg\" from=\"late\">polled</EVENT>" + UPDATE},
      CoreAnswer{{"--version"}, "kiv 0.29.0"},
      CoreAnswer{{"api", "--adapter", "claude-kiv", "now-signal"}, "NOW"},
  };
  // One message already parked for tavo: the turn drains it, and it is committed or released only
  // after the emission succeeds or fails.
  env.park["tavo"] = {"<EVENT type=\"msg\" from=\"early\">parked</EVENT>"};
  return env;
}

TEST(UserPromptSubmitOrder, PartsAndEffectsComeInTheirOrder) {
  RecordingEnv env = perched();
  env.state["state/clearing/tavo.latch"] = "v1 1 0";
  hook::on_user_prompt_submit(env, {{"session_id", "s"}, {"prompt", "/zaru:live corvi"}});
  // In a plain turn, the parked (earlier) messages come before the freshly polled ones, and the
  // now-signal closes the context.
  expect_slot_order<PromptSlot>(env.emitted,
                                {{PromptSlot::Skill, "<zaru_skill name=\"live\">"},
                                 {PromptSlot::Roster, "<zaru_live_bringup>\nROSTER"},
                                 {PromptSlot::Parked, "<zaru_messages from=\"early\""},
                                 {PromptSlot::Polled, "<zaru_messages from=\"late\""},
                                 {PromptSlot::Update, "<kiv_update_available"},
                                 {PromptSlot::Reachability, "<kiv_reachability_notice>"},
                                 {PromptSlot::NowSignal, "\nNOW"}});
  EXPECT_TRUE(util::ends_with(env.emitted, "</kiv_reachability_notice>\nNOW"));
  // The latch was stranded by this new turn; the drain comes after the roster and before the
  // busy mark; the commit after the emission.
  std::vector<std::string> order;
  // Each effect is reduced to a name: a core run by its subcommand (for "api" calls that is
  // args[3], after "--adapter claude-kiv"), any other effect by its op. Log lines are left out so
  // the sequence covers only effects.
  for (const auto& e : env.effects) {
    if (e.op == "run") {
      order.push_back(e.args[0] == "api" ? e.args[3] : e.args[0]);
    } else if (e.op != "log") {
      order.push_back(e.op);
    }
  }
  // The locked write comes between the version check and the now-signal, so the nudge record below
  // is in place before the context is emitted.
  EXPECT_EQ(order, (std::vector<std::string>{"write_state", "cache_option", "adapter", "adapter",
                                             "adapter", "endpoint", "drain_park", "state", "poll",
                                             "--version", "lock_state", "write_state",
                                             "unlock_state", "now-signal", "emit", "commit_park"}));
  EXPECT_EQ(env.state["state/clearing/tavo.latch"], "");
  EXPECT_EQ(env.state["state/nudge/tavo.turn"], "v1 s 0");
  EXPECT_TRUE(env.park["tavo"].empty());
  // A slash command passes no turn text to the now-signal.
  EXPECT_EQ(env.core_argvs().back().size(), 8u);
  EXPECT_EQ(env.logs.front(), "claude-kiv hook: BEGIN UserPromptSubmit id=tavo");
}

// Every slot of the table filled, in three turns: a wake stub with a rotation accepted at it, a
// late session's live skill, and the same skill where no endpoint resolves (the core only hints).
TEST(UserPromptSubmitOrder, EveryPartStandsWhereTheTableDeclaresIt) {
  // The wake stub reverses the plain order: the now-signal comes first, and the parked messages,
  // wake directive and perch notice end the context.
  RecordingEnv wake = perched();
  wake.cap = 1u << 20;
  wake.state["state/wake/tavo.park"] = "Resume";
  // A pending rotation accepted for session "s" is what brings in the PerchRestored part.
  wake.state["state/rotation/tavo.pending"] = "v2 accepted s";
  hook::on_user_prompt_submit(wake, {{"session_id", "s"}, {"prompt", "<wake/>"}});
  expect_slot_order<PromptSlot>(
      wake.emitted, {{PromptSlot::NowSignal, "\nNOW"},
                     {PromptSlot::Reachability, "<kiv_reachability_notice>"},
                     {PromptSlot::Update, "<kiv_update_available"},
                     {PromptSlot::Polled, "<zaru_messages from=\"late\""},
                     {PromptSlot::Parked, "<zaru_messages from=\"early\""},
                     {PromptSlot::Wake, "<zaru_wake>\nResume"},
                     {PromptSlot::PerchRestored, "<zaru_perch_restored endpoint=\"tavo\""}});

  // A late session has no endpoint in its environment, only a host anchor; whoami either names
  // tavo or answers an empty object.
  for (const bool resolves : {true, false}) {
    RecordingEnv late = perched();
    late.cap = 1u << 20;
    late.vars = {{"ZARU_ADAPTER_OPTION", "claude-kiv"}};
    late.host_anchor_value = "21772";
    late.answers.push_back(CoreAnswer{{"whoami"}, resolves ? "{\"id\":\"tavo\"}" : "{}"});
    late.answers.push_back(CoreAnswer{{"api", "--adapter", "claude-kiv", "hint"}, "--> HINT"});
    hook::on_user_prompt_submit(late, {{"session_id", "s-late"}, {"prompt", "/zaru:live corvi"}});
    std::vector<std::pair<PromptSlot, std::string>> rows = {
        {PromptSlot::Bringup, "<zaru_late_activation_bringup session=\"s-late\">"},
        {PromptSlot::LateNotice, "<zaru_late_activation session=\"s-late\""},
        {PromptSlot::Skill, "<zaru_skill name=\"live\">"},
        {PromptSlot::Roster, "<zaru_live_bringup>\nROSTER"}};
    // Only a resolved endpoint adds the message, update, reachability and now-signal parts after
    // the skill and roster; otherwise the core's hint is the only thing that follows.
    if (resolves) {
      rows.insert(rows.end(), {{PromptSlot::Parked, "<zaru_messages from=\"early\""},
                               {PromptSlot::Polled, "<zaru_messages from=\"late\""},
                               {PromptSlot::Update, "<kiv_update_available"},
                               {PromptSlot::Reachability, "<kiv_reachability_notice>"},
                               {PromptSlot::NowSignal, "\nNOW"}});
    } else {
      rows.push_back({PromptSlot::Hint, "HINT"});
    }
    expect_slot_order(late.emitted, rows);
  }
}

// When the emission fails, the drained message returns to the park and the wake directive stays in
// state, so the next turn can still deliver both.
TEST(UserPromptSubmitOrder, AFailedEmissionReleasesTheParkAndKeepsTheWakeDirective) {
  RecordingEnv env = perched();
  env.state["state/wake/tavo.park"] = "Resume";
  env.emits_fail = true;
  hook::on_user_prompt_submit(env, {{"session_id", "s"}, {"prompt", "<wake/>"}});
  const auto ops = env.ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "release_park"), ops.end());
  EXPECT_EQ(std::find(ops.begin(), ops.end(), "commit_park"), ops.end());
  EXPECT_EQ(env.park["tavo"].size(), 1u);
  EXPECT_EQ(env.state["state/wake/tavo.park"], "Resume");

  RecordingEnv ok = perched();
  ok.state["state/wake/tavo.park"] = "Resume";
  hook::on_user_prompt_submit(ok, {{"session_id", "s"}, {"prompt", "<wake/>"}});
  // On success the parked message opens the context ahead of the wake directive, and the
  // directive's state file is emptied so it is not given twice.
  EXPECT_TRUE(util::starts_with(ok.emitted,
                                "<zaru_messages from=\"early\" type=\"msg\">\nparked\n"
                                "</zaru_messages>\n<zaru_wake>\nResume\n</zaru_wake>"))
      << ok.emitted;
  EXPECT_EQ(ok.state["state/wake/tavo.park"], "");
}

// For a late session's ready turn, the first core call seeds the session with the host pid; the
// bringup stands in for the ready skill text, and no partial-heal marker appears.
TEST(UserPromptSubmitOrder, AReadyTurnOfALateSessionGetsTheBringupInstead) {
  RecordingEnv env;
  env.vars["ZARU_ADAPTER_OPTION"] = "claude-kiv";
  env.host_anchor_value = "21772";
  env.answers = {CoreAnswer{{"adapter", "get-string", "claude-kiv", "skills.ready"}, "READY"}};
  hook::on_user_prompt_submit(env, {{"session_id", "s-late"}, {"prompt", "/zaru:ready go"}});
  EXPECT_TRUE(util::starts_with(env.emitted, "<zaru_late_activation_bringup session=\"s-late\">"))
      << env.emitted;
  EXPECT_EQ(env.emitted.find("READY"), std::string::npos);
  EXPECT_EQ(env.emitted.find("healed=\"partial\""), std::string::npos);
  EXPECT_EQ(env.core_argvs().front(),
            (Argv{"api", "seed", "--pid", "21772", "--session-id", "s-late"}));
}

// With no sid carrier in state, the ambient endpoint id is not trusted: the core is asked only for
// whoami and a hint, nothing is emitted, and the parked message is left untouched.
TEST(UserPromptSubmitOrder, WithoutAnEndpointNothingIsDrainedOrMarked) {
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.vars["QUOR_SESSION_ID"] = "s";
  env.park["tavo"] = {"<EVENT type=\"msg\" from=\"early\">parked</EVENT>"};
  hook::on_user_prompt_submit(env, {{"session_id", "s"}, {"prompt", "<msg from=\"early\"/>"}});
  EXPECT_EQ(env.core_argvs(),
            (std::vector<Argv>{{"whoami", "--json"},
                               {"api", "--adapter", "claude-kiv", "hint", "--session", "s"}}));
  EXPECT_EQ(env.emitted, "");
  EXPECT_EQ(env.park["tavo"].size(), 1u);
  EXPECT_NE(
      std::find(
          env.logs.begin(), env.logs.end(),
          "claude-kiv hook: ambient $KIV_ENDPOINT_ID (tavo) refused for this session (s) — no "
          "custody proof; no state written"),
      env.logs.end());
  // The trace line that closes the log reports id=- because no endpoint resolved, and it still
  // records the now-signal field.
  EXPECT_TRUE(util::starts_with(env.logs.back(), "claude-kiv hook: TRACE UserPromptSubmit id=- "));
  EXPECT_NE(env.logs.back().find(" now-signal="), std::string::npos);
}

}  // namespace hook_events_user_prompt_submit_order_test
