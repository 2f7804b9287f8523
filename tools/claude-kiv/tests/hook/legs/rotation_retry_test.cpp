// A boundary rotation the core did not take at SessionStart(clear): remembered, retried by the
// session's next prompts and tool calls until the core takes it, with the wake/clear loop waiting
// for it.
#include "hook/legs/rotation_retry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "hook/events/handlers.h"
#include "support/harness.h"
#include "support/park_faults.h"
#include "support/recording_env.h"
#include "util/text.h"

namespace hook_legs_rotation_retry_test {

using testing_support::api;
using testing_support::ProcessHarness;
using testing_support::RecordingEnv;
using testing_support::rule;
using Argv = std::vector<std::string>;

const std::string SID = "new-session";
const std::string OLD = "old-session";
const std::string PENDING = "state/rotation/tavo.pending";

std::vector<Argv> argvs(const std::vector<ProcessHarness::KivCall>& calls) {
  std::vector<Argv> out;
  for (const auto& c : calls) out.push_back(c.first);
  return out;
}

std::ptrdiff_t index_of(const std::vector<Argv>& calls, const Argv& argv) {
  const auto it = std::find(calls.begin(), calls.end(), argv);
  return it == calls.end() ? -1 : it - calls.begin();
}

TEST(RotationRetry, ARefusedClearRotationIsRetriedAndTheSessionsDeliveriesThenDrain) {
  ProcessHarness h;
  const ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"},
                                   {"CLAUDE_ENV_FILE", h.root() + "/claude-env.sh"}};
  const Argv boundary =
      api({"boundary", "clear", "tavo", "--to-session-id", SID, "--session-id", OLD});
  const Argv idle = api({"state", "idle", "tavo", "--session-id", SID});
  const Argv fire = {"send",          "--from",         "tavo",
                     "tavo",          "--json-payload", R"({"wake_fire":"v1"})",
                     "--force-native"};
  h.put_state("state/session/tavo.sid", OLD);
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
  EXPECT_EQ(calls.front(), boundary);
  EXPECT_EQ(index_of(calls, idle), -1);
  EXPECT_EQ(index_of(calls, fire), -1);
  const std::string record = h.state(PENDING);
  EXPECT_TRUE(util::starts_with(record, "v2 ") && util::ends_with(record, " 0 clear " + SID))
      << record;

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
  EXPECT_EQ(turn.out.find("parked body 7431"), std::string::npos);
  EXPECT_EQ(argvs(h.take_kiv_calls()).front(), boundary);
  EXPECT_TRUE(util::ends_with(h.state(PENDING), " 1 clear " + SID)) << h.state(PENDING);

  h.script(util::Json::array());  // the core takes it now
  turn = stub();
  EXPECT_NE(turn.out.find("parked body 7431"), std::string::npos) << turn.out << turn.err;
  calls = argvs(h.take_kiv_calls());
  EXPECT_EQ(calls.front(), boundary);
  // The rotation first, then what waited for it, then the turn's own busy mark; no idle mark
  // just before that busy one.
  const auto busy = std::find_if(calls.begin(), calls.end(),
                                 [](const Argv& a) {
                                   return a.size() > 4 && a[3] == "state" && a[4] == "busy";
                                 }) -
                    calls.begin();
  EXPECT_EQ(index_of(calls, idle), -1);
  EXPECT_LT(0, index_of(calls, fire));
  EXPECT_LT(index_of(calls, fire), busy);
  EXPECT_EQ(h.state("state/session/tavo.sid"), SID);
  EXPECT_FALSE(platform::exists(h.state_path(PENDING)));
  // The agent, told at its start that it has no perch, learns that it has one.
  EXPECT_NE(turn.out.find("<zaru_perch_restored endpoint=\"tavo\">"), std::string::npos)
      << turn.out;
  EXPECT_NE(turn.out.find("<zaru-active-perch id=\"tavo\">"), std::string::npos) << turn.out;
  EXPECT_FALSE(platform::exists(h.path(".kiv-claude/msgpark/tavo/1700000000000-000001.park")));

  // Settled: the next tool call asks nothing again.
  h.run({"hook", "PreToolUse"},
        util::dump_compact({{"session_id", SID}, {"cwd", h.root()}, {"tool_name", "Read"}}), env);
  EXPECT_EQ(index_of(argvs(h.take_kiv_calls()), boundary), -1);
}

// The retries are budgeted by how long the core has refused, not by how many hooks asked: a busy
// turn fires dozens of hooks within seconds, and an outage of minutes must not outlast the budget.
TEST(RotationRetry, RetriesLastAsLongAsTheOutageBudgetHowEverManyHooksAsk) {
  const hook::Millis minute = 60 * 1000;
  const hook::Args boundary = {"api",  "--adapter",       "claude-kiv", "boundary",     "clear",
                               "tavo", "--to-session-id", SID,          "--session-id", OLD};
  const util::Json mine = {{"session_id", SID}};
  const auto boundaries = [&](const RecordingEnv& env) {
    const auto calls = env.core_argvs();
    return std::count(calls.begin(), calls.end(), boundary);
  };
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.state["state/session/tavo.sid"] = OLD;
  const hook::Millis first = env.now;
  env.state[PENDING] = hook::rotation_record(first, 0, "clear", SID);
  env.answers = {{{"api", "--adapter", "claude-kiv", "boundary"}, "", "AUTH_REFUSED\n", 3}};

  // Neither another session nor a subagent of this one retries it.
  hook::retry_failed_rotation(env, {{"session_id", "other"}}, "UserPromptSubmit", true);
  hook::retry_failed_rotation(env, {{"session_id", SID}, {"agent_type", "Explore"}}, "PreToolUse",
                              true);
  EXPECT_EQ(boundaries(env), 0);

  // Forty hooks over nine minutes: each asks the core once, none gives up.
  for (unsigned i = 0; i < 40; ++i) {
    env.now = first + i * (9 * minute / 40);
    EXPECT_EQ(hook::retry_failed_rotation(env, mine, "PreToolUse", true), "");
  }
  EXPECT_EQ(boundaries(env), 40);
  EXPECT_EQ(env.state[PENDING], hook::rotation_record(first, 40, "clear", SID));
  EXPECT_EQ(env.logs.back(),
            "claude-kiv hook: boundary(clear) retry 40 at PreToolUse for tavo FAILED: "
            "AUTH_REFUSED — the next hook tries again (526 s since the first refusal; retries "
            "stop after 600 s)");

  // Past the budget the next refusal is the last, and the line says how to recover.
  env.now = first + 10 * minute;
  hook::retry_failed_rotation(env, mine, "Stop", false);
  EXPECT_FALSE(env.read_state(PENDING));
  EXPECT_EQ(env.logs.back(),
            "claude-kiv hook: boundary(clear) retry 41 at Stop for tavo FAILED: AUTH_REFUSED — "
            "GIVING UP after 600 s of refusals; the session stays unregistered and NOT reachable. "
            "To recover once the core answers: resume the session (claude --resume " +
                SID + ": its SessionStart binds tavo), run /clear in it, or respawn the endpoint");
  hook::retry_failed_rotation(env, mine, "PreToolUse", true);
  EXPECT_EQ(boundaries(env), 41);
  EXPECT_EQ(env.state["state/session/tavo.sid"], OLD);
}

TEST(RotationRetry, TheBudgetCanBeShortenedAndAnOlderRecordStartsItsOwnClock) {
  const util::Json mine = {{"session_id", SID}};
  struct Case {
    std::string budget_var;  // empty: unset
    std::string record;
    hook::Millis later_ms;  // when the retry runs, after the test's clock start
    bool gives_up;
  };
  const hook::Millis start = 1700000000000;
  const std::vector<Case> cases = {
      {"30", hook::rotation_record(start, 2, "clear", SID), 29999, false},
      {"30", hook::rotation_record(start, 2, "clear", SID), 30000, true},
      {"0", hook::rotation_record(start, 0, "compact", SID), 0, true},
      {"soon", hook::rotation_record(start, 0, "clear", SID), 30000, false},  // default kept
      {" 30\t", hook::rotation_record(start, 2, "clear", SID), 30000, true},  // trimmed
      // The count-only form an older adapter wrote: its outage starts at this retry.
      {"", "v1 4 clear " + SID, 11 * 60 * 1000, false},
  };
  for (const auto& c : cases) {
    RecordingEnv env;
    env.vars["KIV_ENDPOINT_ID"] = "tavo";
    if (!c.budget_var.empty())
      env.vars[std::string(hook::ROTATION_RETRY_BUDGET_VAR)] = c.budget_var;
    env.state[PENDING] = c.record;
    env.now = start + c.later_ms;
    env.answers = {{{"api", "--adapter", "claude-kiv", "boundary"}, "", "core unreachable\n", 1}};
    hook::retry_failed_rotation(env, mine, "PreToolUse", true);
    EXPECT_EQ(env.read_state(PENDING).has_value(), !c.gives_up) << c.budget_var << " " << c.record;
    EXPECT_EQ(!env.logs.empty() && env.logs.back().find("GIVING UP") != std::string::npos,
              c.gives_up)
        << c.budget_var << " " << c.record;
  }
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.state[PENDING] = "v1 4 clear " + SID;
  env.answers = {{{"api", "--adapter", "claude-kiv", "boundary"}, "", "core unreachable\n", 1}};
  hook::retry_failed_rotation(env, mine, "PreToolUse", true);
  EXPECT_EQ(env.state[PENDING], hook::rotation_record(env.now, 5, "clear", SID));
}

// A record no clock can outrun or count on: a first refusal stamped in the future counts from now
// (and the record says so), so the budget still ends the retries; a count whose next attempt
// has no number is unreadable, never wrapped to a first attempt.
TEST(RotationRetry, ARecordThatWouldRetryForEverIsMendedOrDropped) {
  const util::Json mine = {{"session_id", SID}};
  const std::string unreadable = " unreadable (";
  struct Row {
    std::string record;
    std::string line;   // the start of the retry's log line
    std::string after;  // the record it leaves; empty: none
  };
  RecordingEnv probe;
  const hook::Millis now = probe.now;
  const std::vector<Row> rows = {
      {"v2 99999999999999 3 clear " + SID,
       "claude-kiv hook: boundary(clear) retry 4 at PreToolUse for tavo FAILED: AUTH_REFUSED — "
       "the next hook tries again (0 s since the first refusal; retries stop after 600 s)",
       hook::rotation_record(now, 4, "clear", SID)},
      {"v2 " + std::to_string(now) + " 18446744073709551614 compact " + SID,
       "claude-kiv hook: boundary(compact) retry 18446744073709551615 at PreToolUse for tavo "
       "FAILED: AUTH_REFUSED — the next hook tries again",
       "v2 " + std::to_string(now) + " 18446744073709551615 compact " + SID},
      {"v2 " + std::to_string(now) + " 18446744073709551615 clear " + SID,
       "claude-kiv hook: rotation retry record of tavo unreadable (", ""},
      {"v2 " + std::to_string(now) + " 18446744073709551616 clear " + SID,
       "claude-kiv hook: rotation retry record of tavo unreadable (", ""},
      {"v1 4294967296 clear " + SID,
       "claude-kiv hook: boundary(clear) retry 4294967297 at PreToolUse for tavo FAILED", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.record);
    RecordingEnv env;
    env.vars["KIV_ENDPOINT_ID"] = "tavo";
    env.state[PENDING] = row.record;
    env.answers = {{{"api", "--adapter", "claude-kiv", "boundary"}, "", "AUTH_REFUSED\n", 3}};
    hook::retry_failed_rotation(env, mine, "PreToolUse", true);
    ASSERT_FALSE(env.logs.empty());
    EXPECT_TRUE(util::starts_with(env.logs.back(), row.line)) << env.logs.back();
    const bool read = row.line.find(unreadable) == std::string::npos;
    EXPECT_EQ(env.core_argvs().size(), read ? 1u : 0u);
    if (!row.after.empty()) {
      EXPECT_EQ(env.state[PENDING], row.after);
    }
    if (!read) {
      EXPECT_FALSE(env.read_state(PENDING));
    }
  }
  // The mended record runs out like any other.
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.state[PENDING] = "v2 99999999999999 3 clear " + SID;
  env.answers = {{{"api", "--adapter", "claude-kiv", "boundary"}, "", "AUTH_REFUSED\n", 3}};
  hook::retry_failed_rotation(env, mine, "PreToolUse", true);
  env.now += hook::ROTATION_RETRY_BUDGET_MS;
  hook::retry_failed_rotation(env, mine, "Stop", false);
  EXPECT_FALSE(env.read_state(PENDING));
  EXPECT_NE(env.logs.back().find("GIVING UP after 600 s of refusals"), std::string::npos)
      << env.logs.back();
}

// Through the program, with the record an operator's clock left far in the future: the hooks
// retry for the (shortened, blank-padded) budget from now, then stop asking.
TEST(RotationRetry, AFirstRefusalInTheFutureStillRunsOut) {
  ProcessHarness h;
  const ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"},
                                   {std::string(hook::ROTATION_RETRY_BUDGET_VAR), " 1 "}};
  const Argv boundary =
      api({"boundary", "clear", "tavo", "--to-session-id", SID, "--session-id", OLD});
  h.put_state("state/session/tavo.sid", OLD);
  h.put_state(PENDING, "v2 99999999999999 7 clear " + SID);
  h.script(util::Json::array({rule(api({"boundary"}), "", "AUTH_REFUSED\n", 3)}));
  const std::string tool_call =
      util::dump_compact({{"session_id", SID}, {"cwd", h.root()}, {"tool_name", "Read"}});
  const auto before = platform::now_ms();
  auto r = h.run({"hook", "PreToolUse"}, tool_call, env);
  EXPECT_NE(r.err.find("retry 8 at PreToolUse for tavo FAILED: AUTH_REFUSED — the next hook "
                       "tries again (0 s since the first refusal; retries stop after 1 s)"),
            std::string::npos)
      << r.err;
  const std::string record = h.state(PENDING);
  const auto first = util::parse_u64(record.substr(3, record.find(' ', 3) - 3));
  ASSERT_TRUE(first) << record;
  EXPECT_GE(*first, before);
  EXPECT_LE(*first, platform::now_ms());
  EXPECT_TRUE(util::ends_with(record, " 8 clear " + SID)) << record;
  // Hook after hook until one gives up: a second after the first of them at the latest.
  std::size_t hooks = 1;
  for (const auto until = platform::now_ms() + 120000;
       platform::exists(h.state_path(PENDING)) && platform::now_ms() < until; ++hooks) {
    r = h.run({"hook", "PreToolUse"}, tool_call, env);
  }
  EXPECT_FALSE(platform::exists(h.state_path(PENDING)));
  EXPECT_NE(r.err.find(" FAILED: AUTH_REFUSED — GIVING UP after "), std::string::npos) << r.err;
  const auto calls = argvs(h.take_kiv_calls());
  EXPECT_EQ(static_cast<std::size_t>(std::count(calls.begin(), calls.end(), boundary)), hooks);
  h.run({"hook", "PreToolUse"}, tool_call, env);
  EXPECT_EQ(index_of(argvs(h.take_kiv_calls()), boundary), -1);
}

// A retry the core takes at a turn end cannot reach the agent there: the record says so until a
// prompt or a tool call whose answer reaches the context tells it.
TEST(RotationRetry, ARetryAcceptedWhereTheAgentCannotHearItIsToldAtTheNextHookThatCan) {
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.state["state/session/tavo.sid"] = OLD;
  env.state[PENDING] = hook::rotation_record(env.now, 3, "compact", SID);
  const util::Json mine = {{"session_id", SID}};
  EXPECT_EQ(hook::retry_failed_rotation(env, mine, "Stop", false), "");
  EXPECT_EQ(env.state["state/session/tavo.sid"], SID);
  EXPECT_EQ(env.state[PENDING], hook::rotation_accepted_record(SID));
  EXPECT_EQ(env.logs.back(),
            "claude-kiv hook: boundary(compact) retry 4 at Stop for tavo ACCEPTED after 0 s — the "
            "session is registered; what waited for it follows");
  const auto runs = env.core_argvs().size();
  // Another session's hooks leave it; a hook that cannot tell either.
  EXPECT_EQ(hook::retry_failed_rotation(env, {{"session_id", "other"}}, "PreToolUse", true), "");
  EXPECT_EQ(hook::retry_failed_rotation(env, mine, "PreToolUse", false), "");
  EXPECT_EQ(env.core_argvs().size(), runs);
  const std::string told = hook::retry_failed_rotation(env, mine, "UserPromptSubmit", true);
  EXPECT_TRUE(util::starts_with(told, "<zaru_perch_restored endpoint=\"tavo\">\n")) << told;
  EXPECT_NE(told.find("<zaru-active-perch id=\"tavo\">"), std::string::npos) << told;
  EXPECT_FALSE(env.read_state(PENDING));
  EXPECT_EQ(hook::retry_failed_rotation(env, mine, "UserPromptSubmit", true), "");
}

// Through the program: the core refuses for a while as a turn runs its tool calls eight at a time,
// ends, and gets a stub typed. No hook gives up, each asks the core once at most, and the first
// hook after the core is back rotates and tells the agent.
TEST(RotationRetry, AnOutageDuringAParallelTurnRecoversAtTheFirstHookAfterIt) {
  ProcessHarness h;
  const ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"}};
  const Argv boundary =
      api({"boundary", "clear", "tavo", "--to-session-id", SID, "--session-id", OLD});
  h.put_state("state/session/tavo.sid", OLD);
  h.script(util::Json::array({rule(api({"boundary"}), "", "kiv did not answer within 10 s\n", 1)}));
  h.run({"hook", "SessionStart"},
        util::dump_compact({{"session_id", SID}, {"source", "clear"}, {"cwd", h.root()}}), env);
  ASSERT_TRUE(platform::exists(h.state_path(PENDING)));
  h.take_kiv_calls();

  // As 2.1.x sends a tool call: its answer's context reaches the agent.
  const std::string tool_call = util::dump_compact({{"session_id", SID},
                                                    {"cwd", h.root()},
                                                    {"prompt_id", "p-1"},
                                                    {"hook_event_name", "PreToolUse"},
                                                    {"tool_name", "Read"}});
  std::size_t hooks = 0;
  std::vector<testing_support::RunResult> results;
  const auto parallel_round = [&] {
    std::vector<testing_support::RunResult> round(8);
    std::vector<std::thread> threads;
    for (auto& r : round) {
      threads.emplace_back([&h, &env, &tool_call, &r] {
        r = h.run({"hook", "PreToolUse"}, tool_call, env);
      });
    }
    for (auto& t : threads) t.join();
    hooks += round.size();
    results.insert(results.end(), round.begin(), round.end());
  };
  for (int i = 0; i < 3; ++i) parallel_round();
  results.push_back(h.run({"hook", "Stop"}, util::dump_compact({{"session_id", SID}}), env));
  results.push_back(
      h.run({"hook", "UserPromptSubmit"},
            util::dump_compact({{"session_id", SID}, {"prompt", "<msg from=\"brenn\"/>"}}), env));
  hooks += 2;
  // Eight minutes into the outage (its first refusal stamped so), the hooks still retry.
  h.put_state(PENDING, hook::rotation_record(platform::now_ms() - 8 * 60 * 1000, 30, "clear", SID));
  parallel_round();

  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find("GIVING UP"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("zaru_perch_restored"), std::string::npos) << r.out;
  }
  auto calls = argvs(h.take_kiv_calls());
  const auto refused = std::count(calls.begin(), calls.end(), boundary);
  EXPECT_GE(refused, 5);  // the first hook of each round at least
  EXPECT_LE(static_cast<std::size_t>(refused), hooks);
  ASSERT_TRUE(platform::exists(h.state_path(PENDING)));
  EXPECT_FALSE(h.state("state/session/tavo.sid") == SID);

  // The core is back: the next tool call rotates, finishes the clear and tells the agent.
  h.script(util::Json::array());
  const auto back = h.run({"hook", "PreToolUse"}, tool_call, env);
  calls = argvs(h.take_kiv_calls());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), boundary);
  EXPECT_EQ(index_of(calls, api({"state", "idle", "tavo", "--session-id", SID})), -1);
  EXPECT_LT(index_of(calls, {"send", "--from", "tavo", "tavo", "--json-payload",
                             R"({"wake_fire":"v1"})", "--force-native"}),
            index_of(calls, api({"state", "busy", "tavo", "--session-id", SID})));
  EXPECT_NE(back.err.find("claude-kiv hook: boundary(clear) retry "), std::string::npos)
      << back.err;
  EXPECT_NE(back.err.find(" at PreToolUse for tavo ACCEPTED after "), std::string::npos)
      << back.err;
  const auto answer = util::parse_json(back.out);
  ASSERT_TRUE(answer) << back.out;
  const std::string context = (*answer)["hookSpecificOutput"]["additionalContext"];
  EXPECT_TRUE(util::starts_with(context, "<zaru_perch_restored endpoint=\"tavo\">\n")) << context;
  EXPECT_NE(context.find("<zaru-active-perch id=\"tavo\">"), std::string::npos) << context;
  EXPECT_EQ(h.state("state/session/tavo.sid"), SID);
  EXPECT_FALSE(platform::exists(h.state_path(PENDING)));
}

// When the core comes back after the turn's last tool call, the turn end is the first hook to
// find it: it rotates and finishes the clear, and its idle mark is the turn's own. The agent hears
// of its perch at the next prompt (here the wake stub the finished clear has typed).
TEST(RotationRetry, ATurnEndAfterTheOutageRotatesAndTheNextPromptTellsTheAgent) {
  ProcessHarness h;
  const ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"}};
  const Argv boundary =
      api({"boundary", "clear", "tavo", "--to-session-id", SID, "--session-id", OLD});
  const Argv idle = api({"state", "idle", "tavo", "--session-id", SID});
  const Argv fire = {"send",          "--from",         "tavo",
                     "tavo",          "--json-payload", R"({"wake_fire":"v1"})",
                     "--force-native"};
  h.put_state("state/session/tavo.sid", OLD);
  h.script(util::Json::array({rule(api({"boundary"}), "", "connection refused\n", 1)}));
  h.run({"hook", "SessionStart"},
        util::dump_compact({{"session_id", SID}, {"source", "clear"}, {"cwd", h.root()}}), env);
  h.take_kiv_calls();

  h.script(util::Json::array());
  const auto stop = h.run({"hook", "Stop"}, util::dump_compact({{"session_id", SID}}), env);
  EXPECT_EQ(stop.out, "");
  auto calls = argvs(h.take_kiv_calls());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), boundary);
  EXPECT_LT(index_of(calls, fire), index_of(calls, idle));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), idle), 1);
  EXPECT_EQ(h.state("state/session/tavo.sid"), SID);
  EXPECT_EQ(h.state(PENDING), "v2 accepted " + SID);

  const auto wake = h.run({"hook", "UserPromptSubmit"},
                          util::dump_compact({{"session_id", SID}, {"prompt", "<wake/>"}}), env);
  EXPECT_NE(wake.out.find("<zaru_perch_restored endpoint=\"tavo\">"), std::string::npos)
      << wake.out;
  calls = argvs(h.take_kiv_calls());
  EXPECT_EQ(index_of(calls, boundary), -1);
  EXPECT_FALSE(platform::exists(h.state_path(PENDING)));
}

// The budget through the program: a refusal after it gives up with the way back, before it the
// hooks go on; a test or an operator may shorten it.
TEST(RotationRetry, ARefusalPastTheOutageBudgetGivesUpAndSaysHowToRecover) {
  struct Case {
    hook::Millis refused_for_ms;
    std::string budget_s;  // empty: the default
    bool gives_up;
  };
  const hook::Millis minute = 60 * 1000;
  for (const auto& c : std::vector<Case>{{11 * minute, "", true},
                                         {8 * minute, "", false},
                                         {3000, "2", true},
                                         {3000, "60", false}}) {
    ProcessHarness h;
    ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"}};
    if (!c.budget_s.empty())
      env.emplace_back(std::string(hook::ROTATION_RETRY_BUDGET_VAR), c.budget_s);
    h.put_state("state/session/tavo.sid", OLD);
    h.put_state(PENDING,
                hook::rotation_record(platform::now_ms() - c.refused_for_ms, 12, "clear", SID));
    h.script(util::Json::array({rule(api({"boundary"}), "", "AUTH_REFUSED\n", 3)}));
    const auto r = h.run(
        {"hook", "PreToolUse"},
        util::dump_compact({{"session_id", SID}, {"cwd", h.root()}, {"tool_name", "Read"}}), env);
    const std::string why = std::to_string(c.refused_for_ms) + " ms, budget " + c.budget_s;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(platform::exists(h.state_path(PENDING)), !c.gives_up) << why;
    if (c.gives_up) {
      EXPECT_NE(
          r.err.find("claude-kiv hook: boundary(clear) retry 13 at PreToolUse for tavo FAILED: "
                     "AUTH_REFUSED — GIVING UP after "),
          std::string::npos)
          << why << r.err;
      EXPECT_NE(r.err.find(
                    "To recover once the core answers: resume the session (claude --resume " + SID +
                    ": its SessionStart binds tavo), run /clear in it, or respawn "
                    "the endpoint\n"),
                std::string::npos)
          << why << r.err;
    } else {
      EXPECT_NE(r.err.find("retry 13 at PreToolUse for tavo FAILED: AUTH_REFUSED — the next hook "
                           "tries again"),
                std::string::npos)
          << why << r.err;
      EXPECT_TRUE(util::ends_with(h.state(PENDING), " 13 clear " + SID)) << h.state(PENDING);
    }
  }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A record that cannot be changed (the fault library pins it, as an immutable file or a read-only
// mount would), stamped in the past or in the future: a record beside it stands in for it, so
// that is said once, the core is asked only while the (shortened) budget lasts, and GIVING UP is
// said once. Where nothing can stand in for it either, the core is never asked.
TEST(RotationRetry, ARecordThatCannotBeChangedIsRetriedWithinTheBudgetAndGivenUpOnce) {
  const auto pinned = testing_support::park_faults_env("pinned");
  if (!pinned) GTEST_SKIP() << "needs a dynamically linked program";
  const Argv boundary =
      api({"boundary", "clear", "tavo", "--to-session-id", SID, "--session-id", OLD});
  const std::string cannot =
      "claude-kiv hook: rotation retry record state/rotation/tavo.pending "
      "of tavo cannot be changed or removed";
  struct Row {
    std::string name;
    std::string record;
    bool stand_in;  // whether a record can stand in for it
  };
  const std::vector<Row> rows = {
      {"stamped in the past",
       hook::rotation_record(platform::now_ms() - 11 * 60 * 1000, 12, "clear", SID), true},
      {"stamped in the future", "v2 99999999999999 7 clear " + SID, true},
      {"with nothing to stand in for it",
       hook::rotation_record(platform::now_ms() - 11 * 60 * 1000, 12, "clear", SID), false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ProcessHarness h;
    ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"},
                               {std::string(hook::ROTATION_RETRY_BUDGET_VAR), " 1 "}};
    env.insert(env.end(), pinned->begin(), pinned->end());
    h.put_state("state/session/tavo.sid", OLD);
    h.put_state(PENDING, r.record);
    if (!r.stand_in) {
      ASSERT_TRUE(platform::create_dirs(h.state_path("state/rotation-stand-in/tavo.record/x")));
    }
    h.script(util::Json::array({rule(api({"boundary"}), "", "AUTH_REFUSED\n", 3)}));
    const std::string tool_call =
        util::dump_compact({{"session_id", SID}, {"cwd", h.root()}, {"tool_name", "Read"}});
    std::string err;
    const auto hook_runs = [&] {
      const auto run = h.run({"hook", "PreToolUse"}, tool_call, env);
      EXPECT_EQ(run.exit_code, 0);
      err += run.err;
      const auto calls = argvs(h.take_kiv_calls());
      return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), boundary));
    };
    // Hooks until one gives up (three, where nothing can stand in), then three more.
    std::size_t hooks = 0;
    std::size_t asked = 0;
    for (const auto until = platform::now_ms() + 120000;
         platform::now_ms() < until &&
         (r.stand_in ? occurrences(err, "GIVING UP") == 0 : hooks < 3);
         ++hooks) {
      asked += hook_runs();
    }
    EXPECT_EQ(asked, r.stand_in ? hooks : 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hook_runs(), 0u);
    EXPECT_EQ(occurrences(err, "GIVING UP"), r.stand_in ? 1u : 0u) << err;
    EXPECT_EQ(occurrences(err, cannot), r.stand_in ? 1u : hooks + 3) << err;
    EXPECT_EQ(h.state(PENDING), r.record);
  }
}

TEST(RotationRetry, AHookThatFindsAnotherRetryingLeavesItToThatOne) {
  RecordingEnv env;
  env.vars["KIV_ENDPOINT_ID"] = "tavo";
  env.state[PENDING] = hook::rotation_record(env.now, 0, "clear", SID);
  env.lock_outcome = hook::StateLock::Busy;
  hook::retry_failed_rotation(env, {{"session_id", SID}}, "PreToolUse", true);
  EXPECT_TRUE(env.core_argvs().empty());
  EXPECT_EQ(env.state[PENDING], hook::rotation_record(env.now, 0, "clear", SID));
}

}  // namespace hook_legs_rotation_retry_test
