// A resumed session of Claude Code 1.0.x, through the real program under a stand-in host process
// (a shell copied under the name `claude`) against the stand-in core: its SessionStart names a
// fresh session id, its later hooks the resumed one. A later hook of the same host process takes
// the endpoint's custody over; a session in another host process, or inside the endpoint's
// nested tree, takes nothing.
#include "hook/legs/resume_custody.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hook/base/core_run.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/console_run.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_legs_resume_custody_test {

using testing_support::api;
using testing_support::ProcessHarness;
using Argv = std::vector<std::string>;
using util::Json;

const std::string EARLIER = "5b1d2e3f-0000-4c2e-9f00-0d9f6c1e7a4b";  // the session resumed
const std::string FRESH = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";    // SessionStart(resume)'s
const std::string BODY = "e2e parked while resuming 4417";
const std::string CARRIER = "state/session/tavo.sid";
const std::string RESUMED = "state/host/tavo.resumed";
const std::string HOST_RECORD = "state/host/tavo.older";

// One hook run inside the stand-in host: its event, its payload, whether it runs in a second
// host process started inside the first (a session started from the endpoint's own session), and
// shell assignments that go before it (its own PATH, a deadline).
struct Step {
  std::string event;
  Json payload;
  bool inner_host = false;
  std::string assignments = {};
};

struct World {
  ProcessHarness h;
  std::string dir = h.root() + "/host";
  std::string park = msg_park::park_folder(h.home(), "tavo");
  testing_support::ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"}};

  World() {
    h.put_state(CARRIER, EARLIER);
    testing_support::put_file(dir + "/inner/.keep", "");
    EXPECT_TRUE(platform::copy_file_new("/bin/sh", dir + "/claude"));
    EXPECT_TRUE(platform::copy_file_new("/bin/sh", dir + "/inner/claude"));
    // 1.0.x hands every hook the transcript of the session it names: the resumed session's
    // exists, and so does the one the start named.
    for (const auto& sid : {EARLIER, FRESH}) testing_support::put_file(transcript(sid), "{}\n");
  }
  std::string transcript(const std::string& sid) const {
    return dir + "/projects/" + sid + ".jsonl";
  }
  Json payload(const std::string& event, const std::string& sid, Json extra = Json::object()) {
    Json p = {{"session_id", sid},
              {"transcript_path", transcript(sid)},
              {"cwd", h.root()},
              {"hook_event_name", event}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return p;
  }
  // Runs the steps one after another in one host process; a message is parked between the start
  // and the first later hook (a start with messages parked leaves a wait behind). Answers each
  // step's standard output and error.
  std::vector<std::pair<std::string, std::string>> run(const std::vector<Step>& steps) {
    const std::string staged = dir + "/staged";
    testing_support::put_file(staged + "/" + msg_park::park_file_name(1700000000000, 1),
                              "<EVENT type=\"msg\" from=\"brenn\">" + BODY + "</EVENT>");
    std::string script = "echo $$ > \"$D/host.pid\"; ";
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string n = std::to_string(i);
      testing_support::put_file(dir + "/in" + n, util::dump_compact(steps[i].payload));
      std::string run = steps[i].assignments + " \"$K\" hook " + steps[i].event + " < \"$D/in" + n +
                        "\" > \"$D/out" + n + "\" 2> \"$D/err" + n + "\"";
      // The inner host runs more than one command, so that it stays the hook's parent.
      if (steps[i].inner_host) run = "\"$D/inner/claude\" -c '" + run + "; exit 0'";
      script += run + "; ";
      if (i == 0) script += "/bin/mkdir -p \"$P\"; /bin/mv \"$D/staged/\"* \"$P/\"; ";
    }
    script += "exit 0";
    auto with = env;
    with.emplace_back("K", testing_support::claude_kiv_path());
    with.emplace_back("D", dir);
    with.emplace_back("P", park);
    auto spec = h.spec({}, "", with);
    spec.program = dir + "/claude";
    spec.args = {"-c", script};
    const auto r = platform::run_process(spec);
    EXPECT_TRUE(r.started) << r.start_error;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::string n = std::to_string(i);
      out.emplace_back(platform::read_file(dir + "/out" + n).value_or(""),
                       platform::read_file(dir + "/err" + n).value_or(""));
    }
    return out;
  }
  std::vector<Argv> binds() const {
    std::vector<Argv> out;
    for (const auto& a : h.kiv_argvs()) {
      if (a.size() > 3 && a[3] == "bind") out.push_back(a);
    }
    return out;
  }
};

Step start(World& w, Json extra = Json::object()) {
  Json p = w.payload("SessionStart", FRESH, {{"source", "resume"}});
  p.update(extra);
  return {"SessionStart", p};
}
// 2.0.x ends its warm-up subagents with their own session ids and no agent type.
Step subagent_stop(World& w, const std::string& sid) {
  return {"SubagentStop", w.payload("SubagentStop", sid, {{"stop_hook_active", false}})};
}
Step prompt(World& w, const std::string& sid, Json extra = Json::object(), bool inner = false) {
  Json p = w.payload("UserPromptSubmit", sid, {{"prompt", "<msg from=\"brenn\"/>"}});
  p.update(extra);
  return {"UserPromptSubmit", p, inner};
}

const std::string REFUSED =
    "claude-kiv hook: ambient $KIV_ENDPOINT_ID (tavo) refused for this "
    "session (" +
    EARLIER + ") — no custody proof; no state written";

Argv bind_to(const std::string& sid, const std::string& proof) {
  return api({"bind", "tavo", "--set-session-id", sid, "--session-id", proof});
}

// The resumed session's own process takes custody at its first later hook, which then drains
// the park as any hook of the endpoint's session does; one line says so.
TEST(ResumeCustody, ALaterHookOfTheResumedHostTakesCustodyOver) {
  if (platform::is_windows()) GTEST_SKIP() << "shells renamed claude stand in for the host here";
  World w;
  const auto runs = w.run({start(w), prompt(w, EARLIER)});
  EXPECT_EQ(w.binds(), (std::vector<Argv>{bind_to(FRESH, EARLIER), bind_to(EARLIER, FRESH)}));
  EXPECT_EQ(w.h.state(CARRIER), EARLIER);
  EXPECT_EQ(w.h.state(RESUMED), "");
  // The older host's record follows the session to the id its hooks carry.
  EXPECT_EQ(util::trim(w.h.state(HOST_RECORD)), EARLIER);
  const auto& [out, err] = runs[1];
  EXPECT_NE(out.find(BODY), std::string::npos) << out << err;
  EXPECT_EQ(err.find("no custody proof"), std::string::npos) << err;
  const std::string host =
      std::string(util::trim(platform::read_file(w.dir + "/host.pid").value_or("")));
  const auto lines = testing_support::lines_of(err);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "claude-kiv hook: resumed session " + EARLIER +
                          " of tavo at UserPromptSubmit took custody over from " + FRESH +
                          " — this Claude Code (before 2.1) named " + FRESH +
                          " at SessionStart(resume) and " + EARLIER +
                          " at its later hooks; same host process " + host +
                          ", so tavo is re-bound to " + EARLIER),
            lines.end())
      << err;
}
// What must still be refused, and what must not change: each row a resumed start, then later
// hooks. None of them re-binds; the message stays parked for the session that holds custody.
TEST(ResumeCustody, NoOtherSessionTakesCustody) {
  if (platform::is_windows()) GTEST_SKIP() << "shells renamed claude stand in for the host here";
  struct Row {
    std::string what;
    bool newer_host = false;  // the start names its model: 2.1.x
    bool hosted = true;       // KIV_ENDPOINT_ID set
    std::string later_sid = EARLIER;
    bool inner_host = false;
    bool nested = false;
    bool no_transcript = false;  // the later hook's transcript is missing
    std::string carrier = {};    // after the run
    std::string resumed = {};    // the record after the run
    bool refused = true;         // the later hook logs its custody refusal
  };
  const std::string record_of_fresh = "<the start's record>";
  const std::vector<Row> rows = {
      {.what = "a session in another live host process",
       .inner_host = true,
       .carrier = FRESH,
       .resumed = record_of_fresh},
      {.what = "a session in the endpoint's nested tree",
       .nested = true,
       .carrier = FRESH,
       .resumed = record_of_fresh},
      {.what = "a host whose later hooks name the start's id",
       .later_sid = FRESH,
       .carrier = FRESH,
       .refused = false},
      {.what = "2.1.x", .newer_host = true, .carrier = FRESH},
      {.what = "a host whose later hooks name the start's id, with no transcript of it yet",
       .later_sid = FRESH,
       .no_transcript = true,
       .carrier = FRESH,
       .resumed = record_of_fresh,
       .refused = false},
      {.what = "a session without KIV_ENDPOINT_ID",
       .hosted = false,
       .carrier = EARLIER,
       .refused = false},
  };
  for (const auto& r : rows) {
    World w;
    if (!r.hosted) w.env.clear();
    if (r.newer_host) w.env.emplace_back("CLAUDE_CODE_SESSION_ID", FRESH);
    Json extra = r.nested ? Json{{"cwd", w.h.root() + "/zizuded/tavo/nested/w1"}} : Json::object();
    if (r.no_transcript) extra["transcript_path"] = w.dir + "/projects/missing.jsonl";
    const auto runs = w.run({start(w), prompt(w, r.later_sid, extra, r.inner_host)});
    const auto binds = w.binds();
    EXPECT_EQ(binds, r.hosted ? std::vector<Argv>{bind_to(FRESH, EARLIER)} : std::vector<Argv>{})
        << r.what;
    EXPECT_EQ(w.h.state(CARRIER), r.carrier) << r.what;
    const std::string resumed = w.h.state(RESUMED);
    if (r.resumed == record_of_fresh) {
      EXPECT_TRUE(util::ends_with(resumed, " " + FRESH + "\n")) << r.what << ": " << resumed;
    } else {
      EXPECT_EQ(resumed, r.resumed) << r.what;
    }
    const auto& err = runs[1].second;
    EXPECT_EQ(err.find("took custody over"), std::string::npos) << r.what << "\n" << err;
    EXPECT_EQ(err.find(REFUSED) != std::string::npos, r.refused) << r.what << "\n" << err;
  }
}

// The start's record outlives what may not use it: the resumed host's own later hook still
// takes custody after a subagent's end under another id, and after the hooks of a nested session
// and of a session in another host process were refused.
TEST(ResumeCustody, ARefusedSessionLeavesTheProofToTheResumedHost) {
  if (platform::is_windows()) GTEST_SKIP() << "shells renamed claude stand in for the host here";
  World w;
  w.run({start(w), subagent_stop(w, "9e0c1d2f-warm-up-4c2e"),
         prompt(w, EARLIER, {{"cwd", w.h.root() + "/zizuded/tavo/nested/w1"}}),
         prompt(w, EARLIER, Json::object(), true), prompt(w, EARLIER)});
  EXPECT_EQ(w.binds(), (std::vector<Argv>{bind_to(FRESH, EARLIER), bind_to(EARLIER, FRESH)}));
  EXPECT_EQ(w.h.state(CARRIER), EARLIER);
}

// A re-bind the core refuses writes no proof and is not tried again by every later hook.
TEST(ResumeCustody, ARefusedRebindIsLoggedOnceAndNothingIsWritten) {
  if (platform::is_windows()) GTEST_SKIP() << "shells renamed claude stand in for the host here";
  World w;
  w.h.script(Json::array({testing_support::rule(api({"bind", "tavo", "--set-session-id", EARLIER}),
                                                "", "AUTH_REFUSED: stale session proof", 1)}));
  const auto runs = w.run({start(w), prompt(w, EARLIER), prompt(w, EARLIER)});
  EXPECT_EQ(w.binds(), (std::vector<Argv>{bind_to(FRESH, EARLIER), bind_to(EARLIER, FRESH)}));
  EXPECT_EQ(w.h.state(CARRIER), FRESH);
  EXPECT_EQ(w.h.state(RESUMED), "");
  EXPECT_NE(
      runs[1].second.find("claude-kiv hook: resumed session " + EARLIER +
                          " of tavo at UserPromptSubmit could not take custody over from " + FRESH +
                          ": the re-bind was refused: AUTH_REFUSED: stale session proof — "
                          "its hooks stay without custody until it is resumed again or the "
                          "endpoint respawns\n"),
      std::string::npos)
      << runs[1].second;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A core that could not be asked at the first later hook leaves the take-over to the next one.
// Missing, it made nothing: the next hook re-binds. Past its deadline, it may have made the
// re-bind: the next hook asks which session it holds, and on its answer (the resumed one) writes
// the proof without a second re-bind. Both end with the core and the carrier on the resumed id.
TEST(ResumeCustody, ACoreThatCouldNotBeAskedLeavesTheTakeOverToTheNextHook) {
  if (platform::is_windows()) GTEST_SKIP() << "shells renamed claude stand in for the host here";
  const std::string lead = "claude-kiv hook: resumed session " + EARLIER +
                           " of tavo at UserPromptSubmit could not take custody over from " +
                           FRESH + ": the core could not be asked: ";
  const std::string retry = " — the session's next hook tries again\n";
  struct Row {
    std::string what;
    std::string assignments;  // of the first later hook
    Json rules;
    std::string why;
    std::string record;  // after the first later hook, past the host's pid
    std::vector<Argv> binds;
    std::string settled;
  };
  const std::vector<Row> rows = {
      {"no kiv on PATH",
       "PATH=/nonexistent",
       Json::array(),
       "kiv was not found on PATH",
       " " + FRESH + "\n",
       {bind_to(FRESH, EARLIER), bind_to(EARLIER, FRESH)},
       "is re-bound to " + EARLIER},
      {"a re-bind past the core's deadline",
       "CLAUDE_KIV_CORE_DEADLINE_S=1",
       Json::array({[] {
                      Json r = testing_support::rule(
                          api({"bind", "tavo", "--set-session-id", EARLIER}), "");
                      r["sleep_ms"] = 120000;
                      return r;
                    }(),
                    testing_support::rule({"whoami"}, R"({"self":{"id":"tavo"}})")}),
       "kiv api bind did not answer within 1 s",
       " " + FRESH + " unsure\n",
       {bind_to(FRESH, EARLIER), bind_to(EARLIER, FRESH)},
       "was already re-bound by the core to " + EARLIER},
  };
  for (const auto& r : rows) {
    World w;
    w.h.script(r.rules);
    Step first = prompt(w, EARLIER);
    first.assignments = r.assignments;
    // The record as the first later hook leaves it, copied aside by the host before the next.
    Step look = prompt(w, EARLIER);
    look.assignments = "/bin/cp \"" + w.h.state_path(RESUMED) + "\" \"$D/after-first\";";
    const auto runs = w.run({start(w), first, look});
    const auto& err = runs[1].second;
    EXPECT_NE(err.find(lead + r.why + retry), std::string::npos) << r.what << "\n" << err;
    EXPECT_EQ(err.find("the re-bind was refused"), std::string::npos) << r.what;
    const std::string after = platform::read_file(w.dir + "/after-first").value_or("");
    EXPECT_TRUE(util::ends_with(after, r.record)) << r.what << ": " << after;
    EXPECT_EQ(w.binds(), r.binds) << r.what;
    EXPECT_EQ(w.h.state(CARRIER), EARLIER) << r.what;
    EXPECT_EQ(w.h.state(RESUMED), "") << r.what;
    EXPECT_NE(runs[2].second.find(r.settled), std::string::npos) << r.what << "\n"
                                                                 << runs[2].second;
    EXPECT_EQ(runs[2].second.find("no custody proof"), std::string::npos) << runs[2].second;
  }
}

// A hook run by hand under the host (a tool call running `claude-kiv hook PreToolUse` with an id
// of its own) takes nothing over, with or without a transcript path of its own: one line says so,
// once, and the session's own later hook still takes custody.
TEST(ResumeCustody, AHookRunByHandUnderTheHostTakesNothing) {
  if (platform::is_windows()) GTEST_SKIP() << "shells renamed claude stand in for the host here";
  const std::string made_up = "11111111-2222-4333-8444-555555555555";
  World w;
  auto by_hand = [&](Json extra) {
    Json p = w.payload("PreToolUse", made_up, {{"tool_name", "Bash"}});
    p.update(extra);
    return Step{"PreToolUse", p};
  };
  const auto runs =
      w.run({start(w), by_hand({{"transcript_path", ""}}),
             by_hand({{"transcript_path", w.transcript(made_up)}}), prompt(w, EARLIER)});
  EXPECT_EQ(w.binds(), (std::vector<Argv>{bind_to(FRESH, EARLIER), bind_to(EARLIER, FRESH)}));
  EXPECT_EQ(w.h.state(CARRIER), EARLIER);
  const std::string refusal =
      "claude-kiv hook: a hook run under the host of tavo's resumed session names session " +
      made_up +
      ", but no transcript of that session — not a hook Claude Code made for it (one run by "
      "hand?), so it takes no custody over from " +
      FRESH + "; the session's own later hooks still do\n";
  EXPECT_EQ(count_of(runs[1].second + runs[2].second, refusal), 1u)
      << runs[1].second << runs[2].second;
  EXPECT_NE(runs[3].second.find("took custody over from " + FRESH), std::string::npos)
      << runs[3].second;
}

// While another process holds the record's lock, the first later hook waits for it once, no
// longer than the core's deadline, and says so in one line; the hooks after it in the same stretch
// go on at once. Time is the claim: each hook's run is timed by the host.
TEST(ResumeCustody, AHeldLockCostsOneWaitWithinTheCoresDeadline) {
  if (platform::is_windows()) GTEST_SKIP() << "shells renamed claude stand in for the host here";
  World w;
  ASSERT_TRUE(platform::create_dirs(w.h.state_path("state/host")));
  auto held = platform::try_lock_file(w.h.state_path(RESUMED + ".lock"));
  ASSERT_EQ(held.outcome, platform::LockOutcome::Held);
  std::vector<Step> steps = {start(w)};
  for (int i = 0; i < 3; ++i) {
    Step s = prompt(w, EARLIER);
    s.assignments = "/bin/date +%s%3N >> \"$D/times\";";
    steps.push_back(s);
  }
  const auto runs = w.run(steps);
  const std::uint64_t ended = platform::now_ms();
  std::vector<std::uint64_t> at;
  for (const auto& line :
       testing_support::lines_of(platform::read_file(w.dir + "/times").value_or(""))) {
    at.push_back(util::parse_u64(line).value_or(0));
  }
  ASSERT_EQ(at.size(), 3u);
  at.push_back(ended);
  const std::uint64_t deadline = hook::CORE_DEADLINE_MS;
  // The first waited the deadline (and not the old 12 s and more); the others did not wait: the
  // lock is held throughout, so one that waited would take the whole deadline on top of its run
  // (which alone took 8 s beside 4 x nproc busy loops).
  EXPECT_GE(at[1] - at[0], deadline - 500);
  EXPECT_LT(at[1] - at[0], deadline + 8000);
  EXPECT_LT(at[2] - at[1], deadline);
  EXPECT_LT(at[3] - at[2], deadline);
  std::string all;
  for (const auto& [out, err] : runs) all += err;
  EXPECT_EQ(count_of(all, "another process held "), 1u) << all;
  EXPECT_NE(runs[1].second.find("claude-kiv hook: another process held " + RESUMED +
                                ".lock for 10 s — this hook and the next ones go on without "
                                "taking custody over for tavo, and without waiting, until a hook "
                                "gets the lock\n"),
            std::string::npos)
      << runs[1].second;
  EXPECT_EQ(w.binds(), (std::vector<Argv>{bind_to(FRESH, EARLIER)}));
  EXPECT_EQ(w.h.state(CARRIER), FRESH);
}

}  // namespace hook_legs_resume_custody_test
