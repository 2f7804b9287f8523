// Sessions of Claude Code before 2.1 (a SessionStart payload without `model`), through the real
// program against the stand-in core: the bind's redrive waits until the host takes input, asked
// by the end of its warm-up or by the wait the SessionStart hook leaves behind, and no rename is
// asked of a host that names no sessions.
#include "hook/legs/older_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "support/harness.h"
#include "support/park_world.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_legs_older_host_test {

using testing_support::api;
using util::Json;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string OLD = "5b1d2e3f-0000-4c2e-9f00-0d9f6c1e7a4b";
const std::string LEAD = "claude-kiv hook: ";
const std::string RECORD = "state/host/tavo.older";
const Json NEWER = {{"model", "claude-sonnet-4-5"}};

// The endpoint tavo, whose sid carrier names an older session than the one its hooks run in.
struct World : testing_support::ParkWorld {
  World() : ParkWorld(SID) { h.put_state("state/session/tavo.sid", OLD); }
};

bool has_line(const std::string& text, const std::string& line) {
  const auto lines = testing_support::lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string wait_line(const std::string& source, std::size_t n) {
  return LEAD + "bind(" + source + ") tavo: " + std::to_string(n) +
         " parked messages WAIT — this host (no model in its SessionStart: Claude Code before "
         "2.1) takes typed input only seconds after this hook, so the redrive is asked once it "
         "does: at the end of its warm-up or in 10 s";
}

std::string sent_line(const std::string& label, std::size_t n) {
  return LEAD + label + "(tavo) park redrive self-send SENT for " + std::to_string(n) +
         (n == 1 ? " parked message" : " parked messages") +
         " (ask 1 of 3) — the core delivers a turn that drains them";
}

// Startup and resume alike: the bind asks for no redrive and marks the messages as waiting.
// Then no redrive at the warm-up's start (the host does not take input yet), one at its end, and
// no second one. (The start's own run is told apart from the wait it leaves behind by its log:
// a loaded machine may let the wait end first.)
TEST(OlderHost, ABindWithoutModelAsksForTheRedriveAtTheWarmUpsEndOnce) {
  for (const std::string source : {"startup", "resume"}) {
    World w;
    w.park_one();
    w.park_one();
    const auto run = w.hook("SessionStart", {{"source", source}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err.find("park redrive"), std::string::npos) << run.err;
    EXPECT_TRUE(has_line(run.err, wait_line(source, 2))) << run.err;
  }
  World w;
  w.park_one();
  w.park_one();
  w.h.put_state(RECORD, SID + " waiting 1700000000000\n");
  auto run = w.hook("SubagentStart", {{"agent_id", "a1"}, {"agent_type", "Explore"}});
  EXPECT_EQ(w.take_redrives(), 0u) << run.err;
  run = w.hook("SubagentStop", {{"agent_id", "a1"}, {"agent_type", "Explore"}});
  EXPECT_EQ(w.take_redrives(), 1u) << run.err;
  EXPECT_TRUE(has_line(run.err, sent_line("SubagentStop after the start", 2))) << run.err;
  EXPECT_EQ(w.h.state(RECORD), SID + "\n");
  run = w.hook("SubagentStop", {{"agent_id", "a2"}, {"agent_type", "Explore"}});
  EXPECT_EQ(w.take_redrives(), 0u) << run.err;
}

// Where no later hook comes (1.0.x fires none until someone types), the wait the SessionStart
// hook left behind asks, once. It holds neither the hook's answer nor its output: a run that came
// back within the wait came back before the wait asked.
TEST(OlderHost, TheWaitLeftBehindAsksOnceWhenNoLaterHookComes) {
  World w;
  w.park_one();
  const auto began = platform::now_ms();
  const auto run = w.hook("SessionStart", {{"source", "startup"}});
  const bool within_wait = platform::now_ms() - began < hook::OLDER_HOST_READY_WAIT_MS;
  EXPECT_EQ(run.exit_code, 0);
  if (within_wait) {
    EXPECT_FALSE(has_line(w.trace(), sent_line("startup wait", 1))) << w.trace();
  }
  const std::uint64_t limit = platform::now_ms() + 120000;
  while (!has_line(w.trace(), sent_line("startup wait", 1)) && platform::now_ms() < limit) {
    platform::sleep_ms(100);
  }
  EXPECT_TRUE(has_line(w.trace(), sent_line("startup wait", 1))) << w.trace();
  EXPECT_EQ(w.take_redrives(), 1u);
  EXPECT_EQ(w.h.state(RECORD), SID + "\n");
}

// The wait itself, run as SessionStart leaves it: it asks only while this session's messages
// still wait, and nothing when a drain took them meanwhile.
TEST(OlderHost, TheWaitAsksOnlyWhileThisSessionsMessagesStillWait) {
  struct Row {
    std::string record;
    int parked;
    std::size_t redrives;
    std::string after;
  };
  const std::vector<Row> rows = {
      {SID + " waiting 1700000000000\n", 1, 1, SID + "\n"},
      {SID + " waiting 1700000000000\n", 0, 0, SID + "\n"},  // a drain took them
      {OLD + " waiting 1700000000000\n", 1, 0, OLD + " waiting 1700000000000\n"},
      {SID + "\n", 1, 0, SID + "\n"},  // a later hook took the mark
  };
  for (const auto& r : rows) {
    World w;
    for (int i = 0; i < r.parked; ++i) w.park_one();
    w.h.put_state(RECORD, r.record);
    const auto run = w.h.run({"hook", std::string(hook::READY_WAIT_WORD), "tavo", SID, "0"}, "",
                             {{"KIV_ENDPOINT_ID", "tavo"}});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(w.take_redrives(), r.redrives) << r.record;
    EXPECT_EQ(w.h.state(RECORD), r.after);
  }
  World w;
  const auto run = w.h.run({"hook", std::string(hook::READY_WAIT_WORD), "tavo"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, LEAD + std::string(hook::READY_WAIT_WORD) +
                         " takes an endpoint id, a session id and milliseconds — nothing asked\n");
  EXPECT_TRUE(w.h.kiv_argvs().empty());
}

// A prompt or a turn end of the session takes the mark: the turn drains the park, or the idle
// hook asks itself; no second redrive follows.
TEST(OlderHost, ATurnOfTheSessionTakesTheMarkWithoutASecondRedrive) {
  for (const std::string event : {"UserPromptSubmit", "Stop"}) {
    World w;
    w.park_one();
    w.hook("SessionStart", {{"source", "startup"}});
    w.take_redrives();
    const auto run = w.hook(event, {{"prompt", "hi"}});
    EXPECT_LE(w.take_redrives(), 1u) << run.err;
    EXPECT_EQ(w.h.state(RECORD), SID + "\n") << event;
    w.hook("SubagentStop", {{"agent_id", "a1"}});
    EXPECT_EQ(w.take_redrives(), 0u) << event;
  }
}

// A host without `model` is asked for no /rename or /color, at its first turn end or after a
// clear, and says so once; 2.1.x renames as before, and its start forgets an older record.
TEST(OlderHost, AHostThatNamesNoSessionsGetsNoRename) {
  const std::string skip = LEAD +
                           "RENAME_SKIP:older-host — this Claude Code names no sessions (its "
                           "SessionStart carries no model: a version before 2.1); session " +
                           SID + " of tavo gets no /rename or /color";
  const std::string fire = R"({"wake_fire":"v1"})";
  const std::string spawn = R"({"rename":"v1","name":"tavo @ NODE","emit":"now"})";
  const std::string boundary = R"({"rename":"v1","name":"tavo @ NODE"})";
  struct Row {
    std::string source;
    bool newer;
    std::vector<std::string> directives;  // the --json-payload sends, in order
  };
  const std::vector<Row> rows = {
      {"startup", false, {}},
      {"resume", false, {}},
      {"clear", false, {fire}},
      {"startup", true, {spawn}},
      {"clear", true, {boundary, fire}},
  };
  for (const auto& r : rows) {
    World w;
    w.env.emplace_back("KIV_SESSION_NAME", "tavo @ NODE");
    w.h.put_state(RECORD, OLD + "\n");
    Json start = {{"source", r.source}};
    if (r.newer) start.update(NEWER);
    const auto run = w.hook("SessionStart", start);
    EXPECT_EQ(has_line(run.err, skip), !r.newer) << run.err;
    w.hook("Stop");
    std::vector<std::string> directives;
    for (const auto& [argv, in] : w.h.take_kiv_calls()) {
      const auto at = std::find(argv.begin(), argv.end(), "--json-payload");
      if (at != argv.end() && at + 1 != argv.end()) directives.push_back(*(at + 1));
    }
    EXPECT_EQ(directives, r.directives) << r.source << (r.newer ? " 2.1" : " older");
    EXPECT_EQ(w.h.state(RECORD), r.newer ? "" : SID + "\n");
    EXPECT_EQ(has_line(w.trace(), skip), !r.newer);
  }
}

}  // namespace hook_legs_older_host_test
