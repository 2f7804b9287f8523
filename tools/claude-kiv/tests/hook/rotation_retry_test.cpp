// A boundary rotation the core did not take at SessionStart(clear): remembered, retried by the
// session's next prompts and tool calls until the core takes it, with the wake/clear loop waiting
// for it.
#include "hook/rotation_retry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hook/handlers.h"
#include "support/harness.h"
#include "support/recording_env.h"
#include "util/text.h"

namespace {

using testing_support::api;
using testing_support::ProcessHarness;
using testing_support::RecordingEnv;
using testing_support::rule;
using Argv = std::vector<std::string>;

const std::string SID = "new-session";
const std::string OLD = "old-session";
// The rotation record, "v1 <tries> <kind> <session>" as the expectations show.
const std::string PENDING = "state/rotation/tavo.pending";

// The position of an exact argv among the calls, or -1 when absent, used to check the order of
// calls.
std::ptrdiff_t index_of(const std::vector<Argv>& calls, const Argv& argv) {
  const auto it = std::find(calls.begin(), calls.end(), argv);
  return it == calls.end() ? -1 : it - calls.begin();
}

TEST(RotationRetry, ARefusedClearRotationIsRetriedAndTheSessionsDeliveriesThenDrain) {
  ProcessHarness h;
  const ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"},
                                   {"CLAUDE_ENV_FILE", h.root() + "/claude-env.sh"}};
  // The rotation that moves tavo from the old session id to the new one.
  const Argv boundary =
      api({"boundary", "clear", "tavo", "--to-session-id", SID, "--session-id", OLD});
  const Argv idle = api({"state", "idle", "tavo", "--session-id", SID});
  // The self-send of the wake fire payload.
  const Argv fire = {"send",          "--from",         "tavo",
                     "tavo",          "--json-payload", R"({"wake_fire":"v1"})",
                     "--force-native"};
  const auto argvs = [](const std::vector<ProcessHarness::KivCall>& calls) {
    std::vector<Argv> out;
    for (const auto& c : calls) out.push_back(c.first);
    return out;
  };
  // An old session on record, so SessionStart(clear) has a rotation to register.
  h.put_state("state/session/tavo.sid", OLD);
  // Every boundary call fails with exit 1 and a deadline message.
  h.script(util::Json::array({rule(api({"boundary"}), "", "kiv did not answer within 10 s\n", 1)}));

  const auto start = h.run(
      {"hook", "SessionStart"},
      util::dump_compact(
          {{"session_id", SID}, {"source", "clear"}, {"cwd", h.root()}, {"transcript_path", ""}}),
      env);
  EXPECT_EQ(start.exit_code, 0);
  EXPECT_NE(start.err.find("boundary(clear) for tavo not registered — the idle mark, the rename "
                           "and the wake fire WAIT for the rotation"),
            std::string::npos)
      << start.err;
  auto calls = argvs(h.take_kiv_calls());
  // The boundary is the first core call; the idle mark and the wake fire are held back.
  EXPECT_EQ(calls.front(), boundary);
  EXPECT_EQ(index_of(calls, idle), -1);
  EXPECT_EQ(index_of(calls, fire), -1);
  // Remembered with zero retries so far.
  EXPECT_EQ(h.state(PENDING), "v1 0 clear " + SID);

  // A message translate parked for the new session, and its stub typed as the prompt.
  testing_support::put_file(h.path(".kiv-claude/msgpark/tavo/1700000000000-000001.park"),
                            "<EVENT type=\"msg\" from=\"brenn\">parked body 7431</EVENT>");
  const auto stub = [&] {
    return h.run({"hook", "UserPromptSubmit"},
                 util::dump_compact({{"session_id", SID}, {"prompt", "<msg from=\"brenn\"/>"}}),
                 env);
  };
  // Still refused: the message stays parked, and the next hook tries again.
  auto turn = stub();
  // While the rotation is pending the message stays parked and is not delivered.
  EXPECT_EQ(turn.out.find("parked body 7431"), std::string::npos);
  EXPECT_EQ(argvs(h.take_kiv_calls()).front(), boundary);
  // The retry count goes from 0 to 1.
  EXPECT_EQ(h.state(PENDING), "v1 1 clear " + SID);

  // An empty script, so every core call now succeeds.
  h.script(util::Json::array());  // the core takes it now
  turn = stub();
  EXPECT_NE(turn.out.find("parked body 7431"), std::string::npos) << turn.out << turn.err;
  calls = argvs(h.take_kiv_calls());
  EXPECT_EQ(calls.front(), boundary);
  // The rotation first, then what waited for it, then the turn's own busy mark.
  const auto busy = std::find_if(calls.begin(), calls.end(),
                                 [](const Argv& a) {
                                   // Index 3 because each api argv begins api --adapter
                                   // claude-kiv.
                                   return a.size() > 4 && a[3] == "state" && a[4] == "busy";
                                 }) -
                    calls.begin();
  // The idle mark comes after the boundary at index 0.
  EXPECT_LT(0, index_of(calls, idle));
  EXPECT_LT(index_of(calls, idle), index_of(calls, fire));
  EXPECT_LT(index_of(calls, fire), busy);
  // The session record moves to the new id, the pending record is cleared and the delivered park
  // file is deleted.
  EXPECT_EQ(h.state("state/session/tavo.sid"), SID);
  EXPECT_EQ(h.state(PENDING), "");
  EXPECT_FALSE(platform::exists(h.path(".kiv-claude/msgpark/tavo/1700000000000-000001.park")));

  // Settled: the next tool call asks nothing again.
  h.run({"hook", "PreToolUse"},
        util::dump_compact({{"session_id", SID}, {"cwd", h.root()}, {"tool_name", "Read"}}), env);
  // With no pending record, no boundary call is made.
  EXPECT_EQ(index_of(argvs(h.take_kiv_calls()), boundary), -1);
}

TEST(RotationRetry, RetriesAreBoundedAndOnlyTheRotatedSessionRetries) {
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.state["state/session/tavo.sid"] = OLD;
  // A pending rotation with zero tries.
  env.state[PENDING] = hook::rotation_record(0, "clear", SID);
  // Every boundary call is refused with exit 3.
  env.answers = {{{"api", "--adapter", "claude-kiv", "boundary"}, "", "AUTH_REFUSED\n", 3}};
  const util::Json mine = {{"session_id", SID}};
  const auto boundaries = [&env] {
    std::vector<hook::Args> out;
    for (const auto& a : env.core_argvs()) {
      if (a.size() > 3 && a[3] == "boundary") out.push_back(a);
    }
    return out;
  };

  // Neither another session nor a subagent of this one retries it.
  hook::retry_failed_rotation(env, {{"session_id", "other"}}, "UserPromptSubmit");
  // agent_type marks the call as coming from a subagent.
  hook::retry_failed_rotation(env, {{"session_id", SID}, {"agent_type", "Explore"}}, "PreToolUse");
  EXPECT_TRUE(boundaries().empty());

  // Two calls more than the retry bound; only ROTATION_RETRIES boundary calls are made, after
  // which the record is dropped.
  for (unsigned i = 0; i < hook::ROTATION_RETRIES + 2; ++i) {
    hook::retry_failed_rotation(env, mine, "PreToolUse");
  }
  EXPECT_EQ(boundaries(),
            std::vector<hook::Args>(hook::ROTATION_RETRIES,
                                    {"api", "--adapter", "claude-kiv", "boundary", "clear", "tavo",
                                     "--to-session-id", SID, "--session-id", OLD}));
  EXPECT_FALSE(env.read_state(PENDING));
  EXPECT_EQ(env.logs.back(),
            "claude-kiv hook: boundary(clear) retry 5/5 at PreToolUse for tavo FAILED: "
            "AUTH_REFUSED — GIVING UP; the session stays unregistered until the endpoint "
            "respawns");
  // Giving up leaves the session record on the old id.
  EXPECT_EQ(env.state["state/session/tavo.sid"], OLD);
}

TEST(RotationRetry, AHookThatFindsAnotherRetryingLeavesItToThatOne) {
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.state[PENDING] = hook::rotation_record(0, "clear", SID);
  // The state lock answers busy, as when another hook holds it.
  env.lock_outcome = hook::StateLock::Busy;
  hook::retry_failed_rotation(env, {{"session_id", SID}}, "PreToolUse");
  // No core call is made, and the record keeps its try count.
  EXPECT_TRUE(env.core_argvs().empty());
  EXPECT_EQ(env.state[PENDING], hook::rotation_record(0, "clear", SID));
}

}  // namespace
