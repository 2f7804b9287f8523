/*
 * Tests the hook's nudge logic: which tool calls earn a reachability notice (long-running shell
 * commands, agent spawns, blocking output reads), how the per-turn budget record is written and
 * parsed, and how that budget is taken and reset. The budget tests drive nudge_choice,
 * nudge_budget_take and reset_nudge_budget against a RecordingEnv. They then check its state map
 * under the key state/nudge/tavo.turn, and its recorded op sequence, to confirm that each write
 * happens between lock_state and unlock_state.
 */
#include "hook/context/nudges.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace hook_context_nudges_test {

using hook::ReachabilityKind;
using testing_support::RecordingEnv;

// Builds a hook payload with tool_name and tool_input, the shape the judging functions read; input
// defaults to an empty object, so tool("TaskOutput") carries no command.
util::Json tool(const std::string& name, util::Json input = util::Json::object()) {
  return {{"tool_name", name}, {"tool_input", input}};
}

// The positive rows show a match on a later segment of a compound command (after &&, ; or |), past
// leading VAR=value assignments and sudo/time prefixes, and on a program given by a Unix or
// Windows path. The negative rows pin spellings that must not match, such as grep on one file, a
// tool name that is only an argument, an empty command and a bare prefix word.
TEST(Nudges, LongRunners) {
  for (const char* c :
       {"cd app && npm run build", "gh release create v1", "rg -n pattern .", "grep -rn needle src",
        "grep -R x .", "grep --recursive x .", "find . -name '*.rs'", "docker build .",
        "/usr/bin/make -j8", "sleep 30", "A=1 sudo time cargo test", "echo hi; sleep 30",
        "C:\\tools\\mvn x", "ls|rg x"}) {
    EXPECT_TRUE(hook::command_is_long_runner(c)) << c;
  }
  for (const char* c :
       {"ls -la", "grep needle one-file.txt", "echo hi", "cat notes.txt", "git status", "A=1 B=2",
        "make.exe all", "grep -Rn x .", "grep --color x f", "echo npm", "", "time"}) {
    EXPECT_FALSE(hook::command_is_long_runner(c)) << c;
  }
}

// A boolean run_in_background of true is never judged. A timeout counts only as an integer of at
// least 60000: 60000 and 600000 qualify, while 59999, a float, a string and a negative value do
// not, unless the command is itself a long runner (sleep 9 with 59999). A non-boolean
// run_in_background is ignored, and a non-Bash tool or a non-object payload never qualifies.
TEST(Nudges, WhichCallsAreJudged) {
  const std::vector<std::pair<util::Json, bool>> rows = {
      {tool("Bash", {{"command", "npm run build"}, {"run_in_background", true}}), false},
      {tool("Bash", {{"command", "./slow.sh"}, {"timeout", 600000}}), true},
      {tool("Bash", {{"command", "./slow.sh"}, {"timeout", 5000}}), false},
      {tool("Bash", {{"command", "./slow.sh"}, {"timeout", 60000}}), true},
      {tool("Bash", {{"command", "./slow.sh"}, {"timeout", 59999}}), false},
      {tool("Bash", {{"command", "sleep 9"}, {"timeout", 59999}}), true},
      {tool("Bash", {{"command", "./slow.sh"}, {"timeout", 600000.5}}), false},
      {tool("Bash", {{"command", "./slow.sh"}, {"timeout", "600000"}}), false},
      {tool("Bash", {{"command", "./slow.sh"}, {"timeout", -600000}}), false},
      {tool("Bash", {{"command", "npm test"}, {"run_in_background", "yes"}}), true},
      {tool("Read", {{"command", "npm run build"}}), false},
      {util::Json("not an object"), false},
  };
  for (const auto& [payload, want] : rows) {
    EXPECT_EQ(hook::bash_nudge_applies(payload), want) << payload.dump();
  }
  // Spawn detection does not match by prefix: AgentX is not a spawn tool.
  EXPECT_TRUE(hook::is_agent_spawn_tool("Task"));
  EXPECT_FALSE(hook::is_agent_spawn_tool("AgentX"));
  // The spaced spelling counts as a blocking read too; TaskStop, Read and Task itself do not.
  for (const char* t : {"TaskOutput", "Task Output", "BashOutput"}) {
    EXPECT_TRUE(hook::is_blocking_output_read(t)) << t;
  }
  for (const char* t : {"TaskStop", "Read", "Task"}) EXPECT_FALSE(hook::is_blocking_output_read(t));
}

TEST(Nudges, RecordsCountPerSession) {
  // The record is "v1 <session> <count>", one line per agent.
  EXPECT_EQ(hook::nudge_record("s-1", 2), "v1 s-1 2");
  EXPECT_EQ(hook::parse_nudge_record(" v1  s-1 2 \n", "s-1"), 2u);
  // Another session, another version, a missing or non-numeric count, and an out-of-range count
  // all parse as 0, so a bad record behaves as a fresh budget.
  for (const char* r : {"v1 s-2 2", "v2 s-1 2", "v1 s-1", "v1 s-1 x", "", "v1 s-1 99999999999"}) {
    EXPECT_EQ(hook::parse_nudge_record(r, "s-1"), 0u) << r;
  }
}

TEST(Nudges, TheBudgetIsThreePerTurnSharedAndSpentOnlyByCallsThatEarnANotice) {
  RecordingEnv env;
  // Fixes agent "tavo" and session "s", so every call below shares one record.
  const auto choose = [&](const util::Json& p) { return hook::nudge_choice(env, "tavo", "s", p); };
  const auto long_bash = tool("Bash", {{"command", "npm run build"}});
  hook::reset_nudge_budget(env, "tavo", "s");
  // A call that earns no notice spends nothing from the budget.
  EXPECT_EQ(choose(tool("Bash", {{"command", "git status"}})), std::nullopt);
  EXPECT_EQ(choose(long_bash), ReachabilityKind::LongBash);
  EXPECT_EQ(choose(long_bash), ReachabilityKind::LongBash);
  EXPECT_EQ(choose(tool("TaskOutput")), ReachabilityKind::BlockingRead);
  // Two long-Bash notices plus one blocking-read notice use up the shared budget of three.
  EXPECT_EQ(env.state["state/nudge/tavo.turn"], "v1 s 3");
  EXPECT_EQ(choose(tool("TaskOutput")), std::nullopt);
  EXPECT_EQ(choose(long_bash), std::nullopt);
  // Agent spawns still earn a notice once the budget is spent, and the unchanged record that
  // follows shows they spend nothing.
  EXPECT_EQ(choose(tool("Agent")), ReachabilityKind::AgentSpawn);
  EXPECT_EQ(env.state["state/nudge/tavo.turn"], "v1 s 3");
  // A new turn, or another session's call, starts afresh.
  EXPECT_EQ(hook::nudge_choice(env, "tavo", "s2", long_bash), ReachabilityKind::LongBash);
  // A different session id replaces the record instead of adding to it, so the count restarts at
  // 1.
  EXPECT_EQ(env.state["state/nudge/tavo.turn"], "v1 s2 1");
  hook::reset_nudge_budget(env, "tavo", "s");
  EXPECT_EQ(choose(long_bash), ReachabilityKind::LongBash);
}

TEST(Nudges, TheRecordIsLockedFromItsReadToItsWrite) {
  RecordingEnv env;
  // The first take on an empty record succeeds; the recorded ops hold no read entry, only the
  // lock, the write and the unlock, in that order.
  EXPECT_TRUE(hook::nudge_budget_take(env, "tavo", "s"));
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "write_state", "unlock_state"}));
  // Another call kept it past the wait: no notice, nothing spent.
  env.effects.clear();
  // Busy makes lock_state report that another caller still held the lock past the wait.
  env.lock_outcome = hook::StateLock::Busy;
  EXPECT_FALSE(hook::nudge_budget_take(env, "tavo", "s"));
  // A refused lock is logged and never unlocked, since it was never held.
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "log"}));
  // The record still holds the first take's count of 1, so the refused take spent nothing.
  EXPECT_EQ(env.state["state/nudge/tavo.turn"], "v1 s 1");
}

// The turn's reset takes the same lock, so it never lands between a take's read and write.
TEST(Nudges, TheResetTakesTheRecordsLock) {
  RecordingEnv env;
  env.state["state/nudge/tavo.turn"] = "v1 s 3";
  env.lock_outcome = hook::StateLock::Busy;
  hook::reset_nudge_budget(env, "tavo", "s");
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "log"}));
  // With the lock busy, the reset leaves the exhausted count of 3 in place rather than writing
  // without the lock.
  EXPECT_EQ(env.state["state/nudge/tavo.turn"], "v1 s 3");
  env.effects.clear();
  env.lock_outcome = hook::StateLock::Held;
  hook::reset_nudge_budget(env, "tavo", "s");
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "write_state", "unlock_state"}));
  // Once the lock is held, the reset writes a zero count for the same session.
  EXPECT_EQ(env.state["state/nudge/tavo.turn"], "v1 s 0");
}

}  // namespace hook_context_nudges_test
