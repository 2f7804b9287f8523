// A resumed session of Claude Code 1.0.x, through the real program under a stand-in host process
// (a shell copied under the name `claude`) against the stand-in core: its SessionStart names a
// fresh session id, its later hooks the resumed one. A later hook of the same host process takes
// the endpoint's custody over; a session in another host process, or inside the endpoint's
// nested tree, takes nothing.
#include "hook/legs/resume_custody.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/console_run.h"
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

// One hook run inside the stand-in host: its event, its payload, and whether it runs in a second
// host process started inside the first (a session started from the endpoint's own session).
struct Step {
  std::string event;
  Json payload;
  bool inner_host = false;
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
  }
  Json payload(const std::string& event, const std::string& sid, Json extra = Json::object()) {
    Json p = {{"session_id", sid},
              {"transcript_path", ""},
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
      std::string run = "\"$K\" hook " + steps[i].event + " < \"$D/in" + n + "\" > \"$D/out" + n +
                        "\" 2> \"$D/err" + n + "\"";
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
    std::string carrier = {};  // after the run
    std::string resumed = {};  // the record after the run
    bool refused = true;       // the later hook logs its custody refusal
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
      {.what = "a session without KIV_ENDPOINT_ID",
       .hosted = false,
       .carrier = EARLIER,
       .refused = false},
  };
  for (const auto& r : rows) {
    World w;
    if (!r.hosted) w.env.clear();
    Json extra = r.nested ? Json{{"cwd", w.h.root() + "/zizuded/tavo/nested/w1"}} : Json::object();
    const auto runs =
        w.run({start(w, r.newer_host ? Json{{"model", "claude-sonnet-4-5"}} : Json::object()),
               prompt(w, r.later_sid, extra, r.inner_host)});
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

}  // namespace hook_legs_resume_custody_test
