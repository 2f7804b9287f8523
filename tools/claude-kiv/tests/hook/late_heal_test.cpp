/*
 * Tests the late-activation heal against a RecordingEnv, which records core calls, logs, state
 * writes and what was consulted, so each test inspects those instead of a live process.
 * Eligibility is checked first. The heal then seeds on the host anchor and records the session in
 * state so it runs once per session. It returns one of several notice texts, and the tests compare
 * each against its builder directly.
 */
#include "hook/late_heal.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"
#include "util/text.h"

namespace {

using testing_support::CoreAnswer;
using testing_support::RecordingEnv;
using Argv = hook::Args;

// A main-session payload with no agent_type; a payload that carries one is refused below.
const util::Json MAIN = {{"session_id", "s-late"}};

TEST(LateHeal, OnlyAnUnregisteredMainSessionIsEligible) {
  RecordingEnv env;
  EXPECT_TRUE(hook::late_heal_eligible(env, MAIN, "s-late"));
  EXPECT_FALSE(hook::late_heal_eligible(env, MAIN, ""));
  EXPECT_FALSE(hook::late_heal_eligible(env, {{"agent_type", "general-purpose"}}, "s-late"));
  for (const char* name : {"KIV_ENDPOINT_ID", "QUOR_SESSION_ID"}) {
    RecordingEnv set;
    // A blank value counts as set and blocks the heal, while an empty value counts as unset.
    set.vars[name] = " ";
    EXPECT_FALSE(hook::late_heal_eligible(set, MAIN, "s-late")) << name;
    set.vars[name] = "";
    EXPECT_TRUE(hook::late_heal_eligible(set, MAIN, "s-late")) << name;
  }
  RecordingEnv registered;
  // The session is already registered under this id, so the heal returns no notice and must not
  // even read state.
  registered.vars["QUOR_SESSION_ID"] = "s-late";
  EXPECT_EQ(hook::late_activation_heal(registered, MAIN, "s-late"), "");
  EXPECT_TRUE(registered.effects.empty());
  EXPECT_TRUE(registered.consulted.count("read_state") == 0);
}

TEST(LateHeal, SeedsOnTheAnchorOncePerSession) {
  RecordingEnv env;
  env.host_anchor_value = "21772";
  // The host pid differs from the anchor, which shows that the seed and the notice use the anchor,
  // 21772, and not 4242.
  env.host_pid_value = "4242";
  const std::string notice = hook::late_activation_heal(env, MAIN, "s-late");
  EXPECT_EQ(notice, hook::late_activation_partial_notice("s-late", "21772"));
  EXPECT_NE(notice.find("QUOR_SESSION_ID=s-late \xC2\xB7 KIV_HOST_PID=21772"), std::string::npos);
  EXPECT_EQ(env.core_argvs(),
            (std::vector<Argv>{{"api", "seed", "--pid", "21772", "--session-id", "s-late"}}));
  EXPECT_EQ(env.logs, std::vector<std::string>{
                          "claude-kiv hook: LATE_ACTIVATION heal — session s-late never ran "
                          "SessionStart under this adapter (activated mid-flight); seeded on "
                          "anchor 21772"});
  // The record keeps the healed session id. A second call for s-late finds it and returns empty
  // without another seed, but s-2 differs and is healed again.
  EXPECT_EQ(env.state["state/late-heal.sid"], "s-late");
  EXPECT_EQ(hook::late_activation_heal(env, MAIN, "s-late"), "");
  EXPECT_EQ(env.core_argvs().size(), 1u);
  EXPECT_NE(hook::late_activation_heal(env, {{"session_id", "s-2"}}, "s-2"), "");
}

TEST(LateHeal, ARefusedSeedIsNotReportedAsSeeded) {
  RecordingEnv env;
  env.host_anchor_value = "21772";
  // The seed exits 1 with a stderr message; its trailing newline is trimmed before the message
  // goes into the FAILED log line.
  env.answers = {CoreAnswer{{"api", "seed"}, "", "no such process\n", 1}};
  const std::string notice = hook::late_activation_heal(env, MAIN, "s-late");
  EXPECT_EQ(notice, hook::late_activation_seed_failed_notice("s-late", "21772"));
  EXPECT_EQ(notice.find("has now seeded"), std::string::npos);
  EXPECT_NE(notice.find("REFUSED the seed"), std::string::npos);
  EXPECT_EQ(env.logs, std::vector<std::string>{
                          "claude-kiv hook: LATE_ACTIVATION heal FAILED — session s-late never "
                          "ran SessionStart under this adapter (activated mid-flight); the seed "
                          "on anchor 21772 was refused: no such process"});
}

TEST(LateHeal, WithoutAnAnchorOnlyARestartHelps) {
  RecordingEnv env;
  // No anchor value is set, and the dispatch host pid is not taken in its place, so no core run
  // happens and only the restart notice comes back.
  env.host_pid_value = "1";
  const std::string notice = hook::late_activation_heal(env, MAIN, "s-late");
  EXPECT_EQ(notice, hook::late_activation_restart_notice("s-late"));
  EXPECT_TRUE(util::starts_with(
      notice, "<zaru_late_activation session=\"s-late\" healed=\"false\">\nRESTART REQUIRED."));
  EXPECT_TRUE(env.core_argvs().empty());
  EXPECT_EQ(env.logs, std::vector<std::string>{
                          "claude-kiv hook: LATE_ACTIVATION UNHEALABLE — session s-late never ran "
                          "SessionStart under this adapter and no claude anchor resolves (dispatch "
                          "host pid \"1\"); a perch bound from here would take a synthetic session "
                          "id and its digest would stay empty"});
}

TEST(LateHeal, BringupNoticeNamesSessionAndAnchorVerbatim) {
  const std::string n = hook::late_activation_bringup_notice("s-late", "21772");
  EXPECT_NE(n.find("QUOR_SESSION_ID=s-late kiv ready <id> --subnet <name>\n"), std::string::npos);
  EXPECT_NE(n.find("kiv api seed --pid 21772 --session-id s-late && kiv api --adapter claude-kiv "
                   "listen <id> --parent-pid 21772 --session-id s-late --subnet <name>\n"),
            std::string::npos);
  EXPECT_NE(n.find("description: \"\xC2\xAB kiv event \xC2\xBB\""), std::string::npos);
}

}  // namespace
