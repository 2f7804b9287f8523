// Sessions of Claude Code before 2.1 (no CLAUDE_CODE_SESSION_ID of the session in the hook's
// environment), through the real program against the stand-in core: the bind's redrive waits until
// the host takes input, asked by the end of its warm-up or by the wait the SessionStart hook leaves
// behind, and no rename is asked of a host that names no sessions.
#include "hook/legs/older_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/platform.h"
#include "support/harness.h"
#include "support/park_world.h"
#include "support/recording_env.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_legs_older_host_test {

using testing_support::api;
using util::Json;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string OLD = "5b1d2e3f-0000-4c2e-9f00-0d9f6c1e7a4b";
const std::string LEAD = "claude-kiv hook: ";
const std::string RECORD = "state/host/tavo.older";
// What Claude Code 2.1.x sets in every hook's environment: the session the hook runs for.
const std::pair<std::string, std::string> NEWER = {"CLAUDE_CODE_SESSION_ID", SID};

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
         (n == 1 ? " parked message" : " parked messages") +
         " WAIT — this host (its hooks' environment names no "
         "CLAUDE_CODE_SESSION_ID of this session: Claude Code before 2.1) takes typed input only "
         "seconds after this hook, so the redrive is asked once it does: at the end of its warm-up "
         "or in 10 s";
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
                         " takes an endpoint id, a session id, milliseconds and the host's "
                         "terminal where it has one — nothing asked\n");
  EXPECT_TRUE(w.h.kiv_argvs().empty());
}

// Where the wait sees the host's terminal, it asks once the host reads it key by key at two looks
// in a row (1.0.x does so for a moment while it starts; on a loaded machine the first screen
// comes past the fixed wait), at the longest wait all the same, and by the time alone once the
// terminal can no longer be looked at.
TEST(OlderHost, TheWaitAsksOnceTheHostsTerminalReadsKeys) {
  const std::uint64_t LOOK = hook::TERMINAL_LOOK_MS;
  const std::size_t LONGEST = hook::OLDER_HOST_LONGEST_WAIT_MS / LOOK;
  struct Row {
    std::string name;
    std::vector<std::optional<bool>> looks;
    std::size_t looked;           // how many looks the wait takes
    std::uint64_t slept_after;    // what it sleeps after its looks
    std::size_t still_lines = 0;  // "still reads whole lines" lines
  };
  const std::vector<Row> rows = {
      {"keys at the third and fourth look", {false, false, true, true}, 4, 0},
      {"a moment of keys while it starts", {false, true, false, true, true}, 5, 0},
      {"whole lines to the end", {false}, LONGEST, 0, 1},
      {"the terminal cannot be looked at", {std::nullopt}, 1, 10000 - LOOK},
      {"keys, then the terminal is gone", {true, std::nullopt}, 2, 10000 - 2 * LOOK},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    testing_support::RecordingEnv env;
    env.park["tavo"] = {"parked-message"};
    env.state[RECORD] = SID + " waiting 1700000000000\n";
    env.terminal_looks = r.looks;
    hook::run_ready_wait(env, {"tavo", SID, "10000", "/dev/pts/7"});
    std::vector<std::uint64_t> sleeps(r.looked, LOOK);
    if (r.slept_after) sleeps.push_back(r.slept_after);
    EXPECT_EQ(env.sleeps, sleeps);
    EXPECT_EQ(env.core_argvs(), (std::vector<hook::Args>{testing_support::PARK_REDRIVE_ARGV}));
    EXPECT_EQ(env.state[RECORD], SID + "\n");
    EXPECT_EQ(std::count_if(env.logs.begin(), env.logs.end(),
                            [](const std::string& l) {
                              return l == LEAD +
                                              "startup wait(tavo): the terminal /dev/pts/7 still "
                                              "reads whole lines after 60 s; the redrive is "
                                              "asked all the same";
                            }),
              static_cast<long>(r.still_lines));
  }
  // A prompt typed meanwhile took the mark: the wait stops looking and asks nothing.
  testing_support::RecordingEnv env;
  env.park["tavo"] = {"parked-message"};
  env.state[RECORD] = SID + "\n";
  env.terminal_looks = {false};
  hook::run_ready_wait(env, {"tavo", SID, "10000", "/dev/pts/7"});
  EXPECT_EQ(env.sleeps, std::vector<std::uint64_t>{LOOK});
  EXPECT_TRUE(env.core_argvs().empty());
}

// The warm-up's end asks only when the host's terminal reads keys, or where it cannot be seen;
// while it still reads whole lines the mark stays for the wait.
TEST(OlderHost, TheWarmUpsEndAsksOnlyOnceTheTerminalReadsKeys) {
  struct Row {
    std::optional<std::string> terminal;
    std::optional<bool> reads;
    std::size_t redrives;
    std::string after;
  };
  const std::vector<Row> rows = {
      {"/dev/pts/7", false, 0, SID + " waiting 1700000000000\n"},
      {"/dev/pts/7", true, 1, SID + "\n"},
      {"/dev/pts/7", std::nullopt, 1, SID + "\n"},
      {std::nullopt, std::nullopt, 1, SID + "\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.terminal.value_or("no terminal") +
                 (r.reads ? (*r.reads ? " keys" : " lines") : " unknown"));
    testing_support::RecordingEnv env;
    env.vars["KIV_ENDPOINT_ID"] = "tavo";
    env.park["tavo"] = {"parked-message"};
    env.state[RECORD] = SID + " waiting 1700000000000\n";
    env.terminal = r.terminal;
    env.terminal_looks = {r.reads};
    hook::follow_older_host_start(env, "SubagentStop", Json{{"session_id", SID}});
    EXPECT_EQ(env.core_argvs().size(), r.redrives);
    EXPECT_EQ(env.state[RECORD], r.after);
  }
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

// An older host is asked for no /rename or /color, at its first turn end or after a
// clear, and says so once; 2.1.x renames as before, and its start forgets an older record.
TEST(OlderHost, AHostThatNamesNoSessionsGetsNoRename) {
  const std::string skip = LEAD +
                           "RENAME_SKIP:older-host — this Claude Code names no sessions (its "
                           "hooks' environment names no CLAUDE_CODE_SESSION_ID of this session: a "
                           "version before 2.1); session " +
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
    if (r.newer) w.env.push_back(NEWER);
    const auto run = w.hook("SessionStart", {{"source", r.source}});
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

// The kind of every SessionStart the pinned versions send, each source and mode, as the
// end-to-end suite captured them from the real hosts (tests/fixtures/host-shapes, which that
// suite checks against them): the payload's members and the names of the hook's environment.
// Each start finds a message parked: a bind on 2.1.x asks for its redrive at once, an older host
// waits; every older start is recorded. Started inside a 2.1.x session, an older host inherits
// that session's variable, which names another session.
TEST(OlderHost, EveryCapturedStartShapeIsTakenForItsVersionsKind) {
  const std::string outer = "7c6b5a49-3827-4160-9f8e-7d6c5b4a3928";
  std::size_t rows = 0;
  for (const std::string version : {"2.1.346", "2.0.77", "1.0.128"}) {
    const auto doc = util::parse_json(testing_support::fixture("host-shapes/" + version + ".json"));
    ASSERT_TRUE(doc && doc->contains("rows")) << version;
    for (const auto& row : (*doc)["rows"]) {
      const std::string source = row["source"].get<std::string>();
      const bool own = row["session_var"] == "own";
      for (const bool inside_newer : {false, true}) {
        // Inherited, the variable is the same whatever the start's shape: one row of each line.
        if (inside_newer && (own || row["row"] != "startup")) continue;
        World w;
        w.park_one();
        Json start = Json::object();
        for (const auto& member : row["members"]) start.emplace(member.get<std::string>(), "x");
        for (const char* given : {"session_id", "transcript_path", "cwd", "hook_event_name"}) {
          start.erase(given);
        }
        start["source"] = source;
        for (const auto& e : row["env"]) {
          const std::string name = e.get<std::string>();
          if (name == hook::HOST_SESSION_VAR) {
            w.env.emplace_back(name, own ? SID : outer);
          } else if (name != "CLAUDE_ENV_FILE") {
            w.env.emplace_back(name, name == "CLAUDE_PROJECT_DIR" ? w.h.root() : "1");
          }
        }
        if (inside_newer) w.env.emplace_back(std::string(hook::HOST_SESSION_VAR), outer);
        const std::string what = version + " " + row["row"].get<std::string>() +
                                 (inside_newer ? " inside a 2.1.x session" : "");
        const auto run = w.hook("SessionStart", start);
        EXPECT_EQ(run.exit_code, 0) << what;
        const bool older = !own;
        EXPECT_EQ(older, !version.starts_with("2.1.") || inside_newer) << what;
        EXPECT_EQ(util::starts_with(w.h.state(RECORD), SID), older) << what << "\n" << run.err;
        if (source == "startup" || source == "resume") {
          EXPECT_EQ(has_line(run.err, wait_line(source, 1)), older) << what << "\n" << run.err;
          if (!older) {
            EXPECT_EQ(w.take_redrives(), 1u) << what << "\n" << run.err;
          }
        }
        ++rows;
      }
    }
  }
  // Every version's rows were read: startup (interactive and -p), resume (and -p), clear, compact.
  EXPECT_GE(rows, 6u * 3u + 2u);
}

}  // namespace hook_legs_older_host_test
