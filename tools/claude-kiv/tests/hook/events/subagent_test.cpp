// SubagentStart and SubagentStop through the real program: payload in; the stand-in kiv's
// argument vectors, the worker map files and the log lines out.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_events_subagent_test {

using testing_support::ProcessHarness;
using Argv = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// The session every payload and carrier file names.
const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
// api builds an argument vector as this prefix plus the given words.
const Argv API = {"api", "--adapter", "claude-kiv"};

Argv api(std::initializer_list<std::string> rest) {
  Argv a = API;
  a.insert(a.end(), rest);
  return a;
}

// Each of agent_id and agent_type is added only when given. An empty type is still sent, as in the
// untyped case, where the call then carries no --agent-type.
std::string payload(const std::optional<std::string>& agent,
                    const std::optional<std::string>& type = std::nullopt) {
  util::Json p = {{"session_id", SID}, {"cwd", "/p"}, {"hook_event_name", "x"}};
  if (agent) p["agent_id"] = *agent;
  if (type) p["agent_type"] = *type;
  return util::dump_compact(p);
}

// The parent folder is cut at the last '/', so paths must use '/'.
void put(const ProcessHarness& h, const std::string& rel, const std::string& text) {
  const std::string path = h.path(rel);
  platform::create_dirs(path.substr(0, path.rfind('/')));
  platform::write_file_atomic(path, text);
}

// The worker map as a reader sees it: absent when missing or blank.
std::optional<std::string> worker_map(const ProcessHarness& h, const std::string& file) {
  auto text = platform::read_file(h.path(".kiv-claude/state/worker/" + file));
  if (!text || util::is_blank(*text)) return std::nullopt;
  return text;
}

// map_file is a file name under the worker folder. map_before is written there before the run, and
// map_after is what the folder must hold afterwards. Each entry in logs is one stderr line.
struct Case {
  std::string name;
  std::string event;
  std::string payload;
  util::Json script;
  std::vector<Argv> argvs;
  std::string map_file;
  std::optional<std::string> map_after;
  std::vector<std::string> logs;
  std::optional<std::string> map_before = std::nullopt;
  bool custody = true;  // KIV_ENDPOINT_ID=tavo with its carrier holding this session
};

// Every case expects exit 0, nothing on standard output, and exactly the given stderr lines and
// kiv calls.
void run_case(const Case& c) {
  ProcessHarness h;
  h.script(c.script);
  Env env;
  if (c.custody) {
    env.emplace_back("KIV_ENDPOINT_ID", "tavo");
    // Custody means the tavo endpoint variable plus a carrier file holding this payload's session.
    put(h, ".kiv-claude/state/session/tavo.sid", SID);
  }
  if (c.map_before) put(h, ".kiv-claude/state/worker/" + c.map_file, *c.map_before);
  const auto r = h.run({"hook", c.event}, c.payload, env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  std::string want_err;
  for (const auto& line : c.logs) want_err += line + "\n";
  EXPECT_EQ(r.err, want_err);
  EXPECT_EQ(h.kiv_argvs(), c.argvs);
  EXPECT_EQ(worker_map(h, c.map_file), c.map_after);
}

// worker-start answers a minted id with a newline; the map stores it as "parent-w4".
const util::Json MINTS = {{{"args", api({"worker-start"})}, {"stdout", "parent-w4\n"}}};

TEST(Subagent, StartRegistersAndMapsTheWorker) {
  // A remap overwrites an older id. Agent ids holding '/' or '\' are escaped in the file name as
  // +2F and +5C, so "../evil" stays inside the folder as "..+2Fevil.wid", while the core still
  // gets the raw id.
  const std::vector<Case> cases = {
      {"typed",
       "SubagentStart",
       payload("w7", "Explore"),
       MINTS,
       {api({"worker-start", "tavo", "--session-id", SID, "--agent-id", "w7", "--agent-type",
             "Explore"})},
       "w7.wid",
       "parent-w4",
       {}},
      {"untyped",
       "SubagentStart",
       payload("w7", ""),
       MINTS,
       {api({"worker-start", "tavo", "--session-id", SID, "--agent-id", "w7"})},
       "w7.wid",
       "parent-w4",
       {}},
      {"remapped",
       "SubagentStart",
       payload("w7"),
       MINTS,
       {api({"worker-start", "tavo", "--session-id", SID, "--agent-id", "w7"})},
       "w7.wid",
       "parent-w4",
       {},
       "parent-w1"},
      {"dotted path",
       "SubagentStart",
       payload("../evil"),
       MINTS,
       {api({"worker-start", "tavo", "--session-id", SID, "--agent-id", "../evil"})},
       "..+2Fevil.wid",
       "parent-w4",
       {}},
      {"slashed path",
       "SubagentStart",
       payload("a/b\\c"),
       MINTS,
       {api({"worker-start", "tavo", "--session-id", SID, "--agent-id", "a/b\\c"})},
       "a+2Fb+5Cc.wid",
       "parent-w4",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

TEST(Subagent, StartFailuresAreLoud) {
  const std::string refused_line =
      "claude-kiv hook: WORKER_START_REFUSED — worker-start for agent w7 under tavo failed: "
      "AUTH_REFUSED:parent";
  // A nonzero exit is quoted with its stderr. A whitespace-only answer counts as no minted id.
  // With no agent_id, or no parent, nothing is mapped; the agent id is logged JSON-escaped.
  const std::vector<Case> cases = {
      {"refused",
       "SubagentStart",
       payload("w7", "Explore"),
       {{{"args", api({"worker-start"})}, {"stderr", "AUTH_REFUSED:parent\n"}, {"exit", 1}}},
       {api({"worker-start", "tavo", "--session-id", SID, "--agent-id", "w7", "--agent-type",
             "Explore"})},
       "w7.wid",
       std::nullopt,
       {refused_line}},
      {"blank answer",
       "SubagentStart",
       payload("w7"),
       {{{"args", api({"worker-start"})}, {"stdout", " \r\n\t"}}},
       {api({"worker-start", "tavo", "--session-id", SID, "--agent-id", "w7"})},
       "w7.wid",
       std::nullopt,
       {"claude-kiv hook: WORKER_START_REFUSED — worker-start for agent w7 under tavo answered "
        "no minted id; no worker perch registered"}},
      {"no agent id",
       "SubagentStart",
       payload(std::nullopt, "Explore"),
       MINTS,
       {},
       ".wid",
       std::nullopt,
       {"claude-kiv hook: WORKER_START_SKIP — the payload carries no agent_id (parent \"tavo\"); "
        "no worker perch will exist for this subagent"}},
      {"no parent",
       "SubagentStart",
       payload("w\"7\\"),
       {{{"args", {"whoami"}}, {"stdout", "ERROR: daemon unreachable"}}},
       {{"whoami", "--json"}},
       "w7.wid",
       std::nullopt,
       {"claude-kiv hook: WORKER_START_SKIP — no parent endpoint resolves for this session "
        "(agent_id \"w\\\"7\\\\\"); no worker perch will exist for this subagent"},
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run_case(c);
  }
}

TEST(Subagent, StartUnmappedWhenTheMapCannotBeWritten) {
  ProcessHarness h;
  h.script(MINTS);
  put(h, ".kiv-claude/state/session/tavo.sid", SID);
  // A file where the worker folder belongs makes the map write fail after the single worker-start
  // call.
  put(h, ".kiv-claude/state/worker", "a file where the worker folder belongs");
  const auto r = h.run({"hook", "SubagentStart"}, payload("w7"), {{"KIV_ENDPOINT_ID", "tavo"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "claude-kiv hook: WORKER_START_UNMAPPED — worker parent-w4 registered but the "
            "agent_id→minted-id mapping could not be persisted; SubagentStop cannot stop it (core "
            "TTL reap is the backstop)\n");
  EXPECT_EQ(h.kiv_argvs().size(), 1u);
}

// Without custody the parent comes from the core, asked for this payload's session only.
TEST(Subagent, StartResolvesTheParentThroughTheCore) {
  ProcessHarness h;
  // whoami names brenn, who becomes the parent, since the carrier holds another session and
  // custody fails.
  h.script(
      {{{"args", {"whoami"}}, {"stdout", R"({"self":{"id":"brenn"},"subnets":[]})"}}, MINTS[0]});
  put(h, ".kiv-claude/state/session/tavo.sid", "another-session");
  const auto r = h.run({"hook", "SubagentStart"}, payload("w7", "Explore"),
                       {{"KIV_ENDPOINT_ID", "tavo"},
                        {"KIV_AGENT_ID", "agent-9"},
                        {"QUOR_SESSION_ID", "parent-session"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "claude-kiv hook: ambient $QUOR_SESSION_ID (parent-session) refused — identity "
            "resolves from this payload's session (" +
                SID + "); a descendant session must not answer as its ancestor\n");
  // whoami runs with QUOR_SESSION_ID set to the payload's session and with both endpoint variables
  // removed, and the ambient session id is logged as refused.
  const auto calls = h.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["argv"], util::Json(Argv{"whoami", "--json"}));
  EXPECT_EQ(calls[0]["stdin"], "");
  EXPECT_EQ(calls[0]["env"]["QUOR_SESSION_ID"], SID);
  EXPECT_TRUE(calls[0]["env"]["KIV_ENDPOINT_ID"].is_null());
  EXPECT_TRUE(calls[0]["env"]["KIV_AGENT_ID"].is_null());
  EXPECT_EQ(calls[1]["argv"], util::Json(api({"worker-start", "brenn", "--session-id", SID,
                                              "--agent-id", "w7", "--agent-type", "Explore"})));
  EXPECT_EQ(worker_map(h, "w7.wid"), "parent-w4");
}

// Logged whenever no map file, or only a blank one, exists for the agent.
const std::string NOT_MAPPED =
    "claude-kiv hook: WORKER_STOP_SKIP — no worker is mapped for agent w7: no SubagentStart mapped "
    "one (a start that maps none logs why), or an earlier SubagentStop already stopped it";

TEST(Subagent, StopStopsTheMappedWorker) {
  // The stop names the minted id read from the map, not the agent id.
  const Argv stop = api({"worker-stop", "parent-w4", "--session-id", SID});
  // On a refusal (exit 2) the map stays in place; the map also stays when the payload has no
  // agent_id. A blank map ("\n") counts as none, and no call is made.
  const std::vector<Case> cases = {
      {"stopped",
       "SubagentStop",
       payload("w7"),
       {},
       {stop},
       "w7.wid",
       std::nullopt,
       {},
       "parent-w4"},
      {"dotted path",
       "SubagentStop",
       payload("../evil"),
       {},
       {stop},
       "..+2Fevil.wid",
       std::nullopt,
       {},
       "parent-w4"},
      {"refused",
       "SubagentStop",
       payload("w7"),
       {{{"args", api({"worker-stop"})}, {"stderr", "NOT_FOUND: parent-w4\n"}, {"exit", 2}}},
       {stop},
       "w7.wid",
       "parent-w4",
       {"claude-kiv hook: WORKER_STOP_REFUSED — worker-stop parent-w4 (agent w7) failed: "
        "NOT_FOUND: parent-w4; the worker perch may linger until core TTL reap"},
       "parent-w4"},
      {"no agent id",
       "SubagentStop",
       payload(std::nullopt),
       {},
       {},
       "w7.wid",
       "parent-w4",
       {"claude-kiv hook: WORKER_STOP_SKIP — SubagentStop payload carries no agent_id; cannot "
        "resolve a worker to stop"},
       "parent-w4"},
      {"no mapping", "SubagentStop", payload("w7"), {}, {}, "w7.wid", std::nullopt, {NOT_MAPPED}},
      {"blank mapping",
       "SubagentStop",
       payload("w7"),
       {},
       {},
       "w7.wid",
       std::nullopt,
       {NOT_MAPPED},
       "\n"},
  };
  // Each case is copied so its custody flag can be cleared.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    // The stop never resolves the parent: no custody and no whoami either way.
    c.custody = false;
    run_case(c);
  }
}

// A stopped worker's map is deleted, not left empty; a second stop of the same subagent finds
// none and says only what is known. A payload holding a lone surrogate escape (Node cuts strings
// inside an emoji) is read all the same.
TEST(Subagent, StopDeletesTheMapAndAnotherStopSaysWhatIsKnown) {
  ProcessHarness h;
  put(h, ".kiv-claude/state/worker/w7.wid", "parent-w4");
  // A raw payload whose last string ends in a lone high-surrogate escape.
  const std::string cut = R"({"session_id":")" + SID + R"(","agent_id":"w7","last":"a\ud83d"})";
  const auto first = h.run({"hook", "SubagentStop"}, cut);
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(h.kiv_argvs(),
            (std::vector<Argv>{api({"worker-stop", "parent-w4", "--session-id", SID})}));
  // After a successful stop the map file is gone, not left empty.
  EXPECT_FALSE(platform::exists(h.path(".kiv-claude/state/worker/w7.wid")));
  const auto second = h.run({"hook", "SubagentStop"}, payload("w7"));
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err, NOT_MAPPED + "\n");
  // The second stop made no call, so the count is still the first stop's one.
  EXPECT_EQ(h.kiv_argvs().size(), 1u);
}

}  // namespace hook_events_subagent_test
