/*
 * Tests the late-activation heal for a main session that never ran SessionStart under this
 * adapter: who is eligible, the seed call on the host anchor, the notices returned to the prompt,
 * and the bounded record of started sessions that rules a session out. Most cases call the hook
 * functions on a RecordingEnv. Two run the real program through a ProcessHarness: one shows that
 * prompts after a SessionStart never heal, and one starts eight sessions at once. The heal seeds
 * at most once per session id, recording the id under state/late-heal.sid. A recorded session
 * start makes the session ineligible before any effect.
 */
#include "hook/legs/late_heal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "hook/base/state_paths.h"
#include "support/harness.h"
#include "support/recording_env.h"
#include "util/text.h"

namespace hook_legs_late_heal_test {

using testing_support::CoreAnswer;
using testing_support::ProcessHarness;
using testing_support::RecordingEnv;
using Argv = hook::Args;

// A main-session payload: a session id and no agent_type.
const util::Json MAIN = {{"session_id", "s-late"}};

TEST(LateHeal, OnlyAnUnregisteredMainSessionIsEligible) {
  RecordingEnv env;
  EXPECT_TRUE(hook::late_heal_eligible(env, MAIN, "s-late"));
  EXPECT_FALSE(hook::late_heal_eligible(env, MAIN, ""));
  // An agent_type marks a subagent, which is never eligible.
  EXPECT_FALSE(hook::late_heal_eligible(env, {{"agent_type", "general-purpose"}}, "s-late"));
  for (const char* name : {"KIV_ENDPOINT_ID", "QUOR_SESSION_ID"}) {
    RecordingEnv set;
    // A single space counts as set; only empty text counts as unset.
    set.vars[name] = " ";
    EXPECT_FALSE(hook::late_heal_eligible(set, MAIN, "s-late")) << name;
    set.vars[name] = "";
    EXPECT_TRUE(hook::late_heal_eligible(set, MAIN, "s-late")) << name;
  }
  RecordingEnv registered;
  registered.vars["QUOR_SESSION_ID"] = "s-late";
  // A registered session is turned away before any state read: there are no effects and read_state
  // is never consulted.
  EXPECT_EQ(hook::late_activation_heal(registered, MAIN, "s-late"), "");
  EXPECT_TRUE(registered.effects.empty());
  EXPECT_TRUE(registered.consulted.count("read_state") == 0);
}

TEST(LateHeal, SeedsOnTheAnchorOncePerSession) {
  RecordingEnv env;
  // The anchor differs from the host pid so that the seed argv shows which of the two is used.
  env.host_anchor_value = "21772";
  env.host_pid_value = "4242";
  const std::string notice = hook::late_activation_heal(env, MAIN, "s-late");
  EXPECT_EQ(notice, hook::late_activation_partial_notice("s-late", "21772"));
  EXPECT_NE(notice.find("QUOR_SESSION_ID=s-late \xC2\xB7 KIV_HOST_PID=21772"), std::string::npos);
  // The seed passes the anchor 21772, not the pid 4242.
  EXPECT_EQ(env.core_argvs(),
            (std::vector<Argv>{{"api", "seed", "--pid", "21772", "--session-id", "s-late"}}));
  EXPECT_EQ(env.logs, std::vector<std::string>{
                          "claude-kiv hook: LATE_ACTIVATION heal — session s-late never ran "
                          "SessionStart under this adapter (activated mid-flight); seeded on "
                          "anchor 21772"});
  // The healed id is recorded, so a second call for s-late returns empty and makes no second core
  // call, while a different session, s-2, still heals.
  EXPECT_EQ(env.state["state/late-heal.sid"], "s-late");
  EXPECT_EQ(hook::late_activation_heal(env, MAIN, "s-late"), "");
  EXPECT_EQ(env.core_argvs().size(), 1u);
  EXPECT_NE(hook::late_activation_heal(env, {{"session_id", "s-2"}}, "s-2"), "");
}

TEST(LateHeal, ARefusedSeedIsNotReportedAsSeeded) {
  RecordingEnv env;
  env.host_anchor_value = "21772";
  // The seed answer exits 1; its stderr, without the newline, ends the failure log line.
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
  // No anchor value is set. The host pid "1" is only quoted in the log.
  env.host_pid_value = "1";
  const std::string notice = hook::late_activation_heal(env, MAIN, "s-late");
  EXPECT_EQ(notice, hook::late_activation_restart_notice("s-late"));
  EXPECT_TRUE(util::starts_with(
      notice, "<zaru_late_activation session=\"s-late\" healed=\"false\">\nRESTART REQUIRED."));
  // With no anchor nothing is seeded, and the notice asks for a restart instead.
  EXPECT_TRUE(env.core_argvs().empty());
  EXPECT_EQ(env.logs, std::vector<std::string>{
                          "claude-kiv hook: LATE_ACTIVATION UNHEALABLE — session s-late never ran "
                          "SessionStart under this adapter and no claude anchor resolves (dispatch "
                          "host pid \"1\"); a perch bound from here would take a synthetic session "
                          "id and its digest would stay empty"});
}

TEST(LateHeal, BringupNoticeNamesSessionAndAnchorVerbatim) {
  const std::string n = hook::late_activation_bringup_notice("s-late", "21772");
  // The placeholders <id> and <name> stay literal; only the session and the anchor are filled in.
  EXPECT_NE(n.find("QUOR_SESSION_ID=s-late kiv ready <id> --subnet <name>\n"), std::string::npos);
  EXPECT_NE(n.find("kiv api seed --pid 21772 --session-id s-late && kiv api --adapter claude-kiv "
                   "listen <id> --parent-pid 21772 --session-id s-late --subnet <name>\n"),
            std::string::npos);
  EXPECT_NE(n.find("description: \"\xC2\xAB kiv event \xC2\xBB\""), std::string::npos);
}

// Claude Code hands what SessionStart exports to the Bash tool only, never to later hooks: the
// prompt hook of an ordinary session sees no QUOR_SESSION_ID, and must still know it registered.
TEST(LateHeal, ASessionWhoseSessionStartRanIsNeverLate) {
  ProcessHarness h;
  h.script(util::Json::array());
  // Every run shares one CLAUDE_ENV_FILE under the harness root.
  const ProcessHarness::Env env = {{"CLAUDE_ENV_FILE", h.root() + "/claude-env.sh"}};
  // Keeps only the kiv calls that are api seed, across every run so far.
  const auto seeds = [&h] {
    std::vector<Argv> out;
    for (const auto& a : h.kiv_argvs()) {
      if (a.size() > 1 && a[0] == "api" && a[1] == "seed") out.push_back(a);
    }
    return out;
  };
  const auto prompt = [&](const std::string& sid) {
    const auto r = h.run({"hook", "UserPromptSubmit"},
                         util::dump_compact({{"session_id", sid}, {"prompt", "hello"}}), env);
    EXPECT_EQ(r.exit_code, 0);
    return r.out;
  };
  // The expected seed pid is this test process's own pid.
  const std::string pid = std::to_string(platform::self_pid());

  h.run({"hook", "SessionStart"},
        util::dump_compact({{"session_id", "s-new"}, {"source", "startup"}, {"cwd", h.root()}}),
        env);
  // Two prompts after SessionStart: the start record, not an exported variable, keeps both from
  // counting as late.
  for (int turn = 0; turn < 2; ++turn) {
    EXPECT_EQ(prompt("s-new").find("zaru_late_activation"), std::string::npos) << turn;
  }
  EXPECT_EQ(seeds(), (std::vector<Argv>{{"api", "seed", "--pid", pid, "--session-id", "s-new"}}));
  // SessionStart seeds once and the heal never runs, so late-heal.sid stays empty.
  EXPECT_EQ(h.state("state/late-heal.sid"), "");

  // A session already running when the hook arrived never had a SessionStart: it heals once.
  EXPECT_NE(prompt("s-before")
                .find("<zaru_late_activation session=\"s-before\" "
                      "healed=\"partial\">"),
            std::string::npos);
  // The second prompt of s-before finds its heal recorded and stays quiet.
  EXPECT_EQ(prompt("s-before").find("zaru_late_activation"), std::string::npos);
  EXPECT_EQ(seeds(),
            (std::vector<Argv>{{"api", "seed", "--pid", pid, "--session-id", "s-new"},
                               {"api", "seed", "--pid", pid, "--session-id", "s-before"}}));
}

// Sessions start at once on one machine: each start rewrites the one record under its lock, so
// none of them loses the note of another.
TEST(LateHeal, SessionStartsAtOnceAreAllRecorded) {
  ProcessHarness h;
  h.script(util::Json::array());
  // Eight concurrent starts; a lost update would leave fewer than eight ids.
  constexpr int STARTS = 8;
  std::vector<std::thread> starts;
  for (int i = 0; i < STARTS; ++i) {
    starts.emplace_back([&h, i] {
      h.run({"hook", "SessionStart"},
            util::dump_compact({{"session_id", "s" + std::to_string(i)}, {"source", "startup"}}));
    });
  }
  for (auto& t : starts) t.join();
  std::vector<std::string> recorded =
      testing_support::lines_of(h.state("state/session-starts.sids"));
  // Sorted because the threads finish in any order.
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(recorded, (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"}));
}

TEST(LateHeal, TheSessionStartRecordIsBoundedAndSanitised) {
  RecordingEnv env;
  const auto start = [&env](const std::string& sid, util::Json payload = util::Json::object()) {
    payload["session_id"] = sid;
    hook::record_session_start(env, payload, sid);
  };
  // SESSION_STARTS_KEPT plus one starts, one more than the record keeps.
  for (std::size_t i = 0; i <= hook::SESSION_STARTS_KEPT; ++i) start("s" + std::to_string(i));
  EXPECT_FALSE(hook::session_start_ran(env, "s0"));  // the oldest start is forgotten first
  EXPECT_TRUE(hook::session_start_ran(env, "s1"));
  EXPECT_TRUE(hook::session_start_ran(env, "s" + std::to_string(hook::SESSION_STARTS_KEPT)));
  // Starting again makes a session the newest: the next start forgets s2, not s1.
  start("s1");
  // This start pushes out the oldest entry, which after s1 moved to the newest place is s2.
  start("late");
  EXPECT_TRUE(hook::session_start_ran(env, "s1"));
  EXPECT_FALSE(hook::session_start_ran(env, "s2"));

  // An id can never add a line of its own to the record.
  start("x\nvictim");
  EXPECT_FALSE(hook::session_start_ran(env, "victim"));
  EXPECT_TRUE(hook::session_start_ran(env, "x\nvictim"));
  // The record is still written for such an id.
  EXPECT_FALSE(util::is_blank(env.state[std::string(hook::SESSION_STARTS_REL)]));

  // Neither a hosted session nor a subagent is ever eligible, so neither is recorded.
  RecordingEnv hosted;
  hosted.vars["KIV_ENDPOINT_ID"] = "tavo";
  // A hosted session, marked by KIV_ENDPOINT_ID, records nothing at all.
  hook::record_session_start(hosted, MAIN, "s-late");
  start("s-sub", {{"agent_type", "general-purpose"}});
  EXPECT_TRUE(hosted.effects.empty());
  EXPECT_FALSE(hook::session_start_ran(env, "s-sub"));
}

TEST(LateHeal, ARecordedStartMakesTheSessionIneligible) {
  RecordingEnv env;
  env.host_anchor_value = "21772";
  // Records a start for s-late, then clears the effects so the checks below see only what the heal
  // does.
  hook::record_session_start(env, MAIN, "s-late");
  env.effects.clear();
  EXPECT_FALSE(hook::late_heal_eligible(env, MAIN, "s-late"));
  EXPECT_EQ(hook::late_activation_heal(env, MAIN, "s-late"), "");
  EXPECT_TRUE(env.effects.empty());
}

}  // namespace hook_legs_late_heal_test
