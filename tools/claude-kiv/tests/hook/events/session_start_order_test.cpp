// SessionStart through the recording environment, where the interleaving of state writes, core
// runs, exports, log lines and the answer is the point.
#include <gtest/gtest.h>

#include "hook/events/handlers.h"
#include "hook/events/session_start.h"
#include "hook/legs/park_redrive.h"
#include "support/recording_env.h"
#include "util/text.h"

namespace hook_events_session_start_order_test {

using testing_support::RecordingEnv;

// Flattens the recorded effects into one string each, so a test can compare the whole interleaving
// as one vector. Only the five ops checked below appear; any other op is dropped and can change
// without failing these tests.
std::vector<std::string> effects(const RecordingEnv& env) {
  std::vector<std::string> out;
  for (const auto& e : env.effects) {
    if (e.op == "write_state") out.push_back("write " + e.args[0] + "=" + e.args[1]);
    if (e.op == "export_env") out.push_back(e.args[0]);
    if (e.op == "log") out.push_back("log " + e.args[0]);
    if (e.op == "emit") out.push_back("emit");
    if (e.op == "run") {
      // The args are joined with spaces, and standard input, when the run had any, follows " | ".
      // For example, a send whose input is "boundary rename" reads "run send ... --force-native |
      // boundary rename".
      out.push_back("run " + util::join(e.args, " ") +
                    (e.run.stdin_text ? " | " + *e.run.stdin_text : std::string()));
    }
  }
  return out;
}

// The sid defaults to s2, the same as CLAUDE_CODE_SESSION_ID in hosted(). With an empty
// transcript_path no transcript is read unless a test sets one.
util::Json payload(const std::string& source, const std::string& sid = "s2") {
  return {{"session_id", sid},
          {"source", source},
          {"cwd", "/p"},
          {"transcript_path", ""},
          {"model", "claude-sonnet-4-5"}};
}

// A hosted endpoint tavo whose recorded session is s1, so a new session s2 has an old one to move
// from. The anchor 21772 is what gets exported as KIV_HOST_PID; the pid "1" alone is refused, as
// the anchorless test shows.
RecordingEnv hosted() {
  RecordingEnv env;
  // As 2.1.x runs its hooks: the environment names the session.
  env.vars = {{"KIV_ENDPOINT_ID", "tavo"},
              {"KIV_SESSION_NAME", "tavo @ NODE"},
              {"CLAUDE_CODE_SESSION_ID", "s2"}};
  env.option_cache = "claude-kiv";
  env.host_pid_value = "1";
  env.host_anchor_value = "21772";
  env.now = 1700000000500;
  env.state["state/session/tavo.sid"] = "s1";
  // The latch was armed at 1700000000000, 500 ms before env.now, so it is still live when the hook
  // runs.
  env.state["state/clearing/tavo.latch"] = "v1 1700000000000 0";
  return env;
}

// The latch is logged and cleared before any core run. The boundary runs with the old session id
// s1, before tavo.sid becomes s2. The rename and the wake fire follow the idle mark, the exports
// follow the sends, and emit comes last.
TEST(SessionStartOrder, ClearReleasesRotatesProvesThenFinishesTheLoop) {
  RecordingEnv env = hosted();
  hook::on_session_start(env, payload("clear"));
  const std::string gs = "run adapter get-string claude-kiv ";
  EXPECT_EQ(effects(env),
            (std::vector<std::string>{
                "log claude-kiv hook: across-clear latch for tavo released by SessionStart(clear) "
                "— the quiet window closed on the boundary it was armed for; the spool drains into "
                "this session",
                "write state/clearing/tavo.latch=",
                "run api --adapter claude-kiv boundary clear tavo --to-session-id s2 --session-id "
                "s1",
                "write state/session/tavo.started=1700000000500",
                "write state/session/tavo.sid=s2",
                "run api --adapter claude-kiv state idle tavo --session-id s2",
                gs + "session_color",
                R"(run send --from tavo tavo --json-payload {"rename":"v1","name":"tavo @ NODE"} )"
                "--force-native | boundary rename",
                "write state/session/tavo.colored=s2",
                R"(run send --from tavo tavo --json-payload {"wake_fire":"v1"} --force-native | )"
                "wake fire",
                "export QUOR_SESSION_ID=s2",
                "export KIV_ADAPTER=claude-kiv",
                "export ZARU_ADAPTER_OPTION=claude-kiv",
                "export KIV_HOST_PID=21772",
                gs + "briefs.messaging-perch",
                gs + "briefs.live-ops",
                gs + "briefs.work-discipline",
                gs + "briefs.identity",
                gs + "briefs.endpoint-list",
                "run api --adapter claude-kiv psyche-download tavo --session-id s2",
                "emit",
            }));
}

// For startup and resume the latch is dropped as stranded rather than released, and the register
// call is bind from s1 to s2. No line starts with "run send", so neither the rename nor the wake
// fire runs.
TEST(SessionStartOrder, OtherSourcesDropTheLatchAsStrandedAndNeverRenameOrFire) {
  for (const std::string source : {"startup", "resume"}) {
    RecordingEnv env = hosted();
    hook::on_session_start(env, payload(source));
    const auto e = effects(env);
    ASSERT_GE(e.size(), 3u);
    EXPECT_EQ(e[0],
              "log claude-kiv hook: STRANDED across-clear latch for tavo dropped at "
              "SessionStart(" +
                  source +
                  ") — a new session started that is NOT the armed /clear, so the window is "
                  "over; inbound delivery resumes");
    EXPECT_EQ(e[1], "write state/clearing/tavo.latch=");
    EXPECT_EQ(e[2], "run api --adapter claude-kiv bind tavo --set-session-id s2 --session-id s1");
    for (const auto& line : e) EXPECT_FALSE(util::starts_with(line, "run send")) << line;
  }
}

// A bare environment with no endpoint, no recorded sid and no anchor. The sid goes to
// session-starts.sids with a trailing newline, and the seed runs with an empty --pid value. The
// host pid "1" is judged implausible, so a log line stands where the KIV_HOST_PID export would be.
TEST(SessionStartOrder, NoPlausibleAnchorExportsNoHostPid) {
  RecordingEnv env;
  env.host_pid_value = "1";
  env.option_cache = "claude-kiv";
  hook::on_session_start(env, payload("startup"));
  const auto e = effects(env);
  EXPECT_EQ(e, (std::vector<std::string>{
                   "write state/session-starts.sids=s2\n",
                   "run api seed --pid  --session-id s2",
                   "export QUOR_SESSION_ID=s2",
                   "export KIV_ADAPTER=claude-kiv",
                   "export ZARU_ADAPTER_OPTION=claude-kiv",
                   "log claude-kiv hook: KIV_HOST_PID not exported — no claude ancestor in the "
                   "process tree and dispatch host pid \"1\" is not a plausible anchor (msys "
                   "pseudo-init?); /zaru:live will fall back to a process-tree walk",
                   "run subnet status",
               }));
}

TEST(SessionStartOrder, BindInsideTheSessionLimitWindowSkipsTheIdleMark) {
  RecordingEnv env = hosted();
  // Without the latch there is no latch log line, so e[1] is the first line after the bind.
  env.state.erase("state/clearing/tavo.latch");
  // An API error line announcing a session limit; reading it from the transcript places the bind
  // inside the limit window.
  env.files["/t.jsonl"] =
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"text":"You've hit your session limit · resets 7:50pm"}]}})"
      "\n";
  auto p = payload("startup");
  p["transcript_path"] = "/t.jsonl";
  hook::on_session_start(env, p);
  const auto e = effects(env);
  ASSERT_GE(e.size(), 4u);
  EXPECT_EQ(e[1],
            "log claude-kiv hook: bind(startup) tavo inside its session-limit window — bringup "
            "idle SKIPPED; the watcher holds busy until reset+60s");
  EXPECT_EQ(e[2], "write state/session/tavo.started=1700000000500");
  EXPECT_EQ(e[3], "write state/session/tavo.sid=s2");
}

TEST(SessionStart, RegisterVerb) {
  // Clear and compact map to boundary whatever the flag. Startup and an empty source with true map
  // to bind, and resume with false maps to seed.
  EXPECT_EQ(hook::register_verb("clear", false), "boundary");
  EXPECT_EQ(hook::register_verb("compact", true), "boundary");
  EXPECT_EQ(hook::register_verb("startup", true), "bind");
  EXPECT_EQ(hook::register_verb("", true), "bind");
  EXPECT_EQ(hook::register_verb("resume", false), "seed");
  // Pins the redrive text's length, so any edit to that text fails here.
  EXPECT_EQ(hook::COMPACT_REDRIVE_TEXT.size(), 185u);
}

}  // namespace hook_events_session_start_order_test
