/*
 * Tests how the hook decides which kiv endpoint a Claude Code session speaks for. whoami_id reads
 * the core's whoami JSON, and the nested-tree checks read the cwd. custody_fast_path trusts
 * KIV_ENDPOINT_ID only when a stored session file matches the payload session. resolve_endpoint
 * tries custody first and otherwise asks the core through whoami_fallback. ambient_endpoint gates
 * an inherited KIV_ENDPOINT_ID by cwd and then by process facts. RecordingEnv scripts core answers
 * and records logs, runs and facts consulted; the last test runs the real environment against a
 * scripted kiv on PATH.
 */
#include "hook/base/identity.h"

#include <gtest/gtest.h>

#include <set>

#include "hook/real_env.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/recording_env.h"
#include "support/scoped_env.h"
#include "util/text.h"

namespace hook_base_identity_test {

using testing_support::CoreAnswer;
using testing_support::RecordingEnv;

// A full session id, used where the stored session file must match it exactly.
const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const hook::Args WHOAMI = {"whoami", "--json"};

// A string top-level "id" wins over "self.id", and a null id falls back to self.id. Non-string
// ids, non-object JSON, plain text, two JSON documents and empty input give an empty string.
TEST(Identity, WhoamiIdReadsIdOrSelfId) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"self":{"id":"brenn","status":"live_agent"},"subnets":[]})", "brenn"},
      {R"({"id":"brenn"})", "brenn"},
      {"  {\"id\":\" brenn \"}\n", " brenn "},  // the id itself is not trimmed
      {R"({"id":null,"self":{"id":"tavo"}})", "tavo"},
      {R"({"id":"brenn","self":{"id":"tavo"}})", "brenn"},
      {R"({"self":null,"subnets":[]})", ""},
      {R"({"id":null})", ""},
      {R"({"id":7})", ""},
      {R"(["brenn"])", ""},
      {"ERROR: daemon unreachable", ""},
      {"SELF: tavo (live_agent)\nSUBNET main\n", ""},
      {"{\"id\":\"a\"}\n{\"id\":\"b\"}", ""},
      {"", ""},
  };
  for (const auto& [answer, want] : rows) {
    EXPECT_EQ(hook::whoami_id(answer), want) << util::quote(answer);
  }
}

// The owner is the segment between the first "zizuded" and a "nested" that follows it two segments
// later. Segment names match without case, and single or repeated separators of either kind split
// them, but the owner keeps its case. So "/zizuded/zizuded/x/nested" gives x, and "shells" in
// place of "nested" gives none.
TEST(Identity, NestedPerchOwner) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"/c/kiv-core/zizuded/brenn/nested/brenn-psyche/sub/", "brenn"},
      {"C:\\KIV-CORE\\Zizuded\\brenn\\NESTED\\x", "brenn"},
      {"//zizuded//Brenn//nested", "Brenn"},
      {"/zizuded/a/nested/zizuded/b/nested", "a"},
      {"/zizuded/zizuded/x/nested", "x"},
      {"C:\\kiv-core\\zizuded\\brenn\\shells\\nested", std::nullopt},
      {"/home/tavo/project", std::nullopt},
      {"/zizuded/brenn", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [cwd, want] : rows) {
    EXPECT_EQ(hook::nested_perch_owner(cwd), want) << cwd;
  }
}

// Only the first nested run counts, and its owner is compared without case.
TEST(Identity, InOwnNestedTree) {
  const struct {
    std::string cwd;
    std::string id;
    bool want;
  } rows[] = {
      {"/c/kiv-core/zizuded/brenn/nested/brenn-psyche", "brenn", true},
      {"C:\\kiv\\ZIZUDED\\Brenn\\nested", "BRENN", true},
      {"/zizuded/a/nested/zizuded/b/nested", "b", false},
      {"/c/kiv-core/zizuded/brenn/nested/x", "tavo", false},
      {"/home/brenn/project", "brenn", false},
  };
  // In the third row the first run names a, so b's later run does not make the tree b's own.
  for (const auto& r : rows) {
    EXPECT_EQ(hook::in_own_nested_tree(r.cwd, r.id), r.want) << r.cwd << " " << r.id;
  }
}

// Foreign only when both texts are non-empty, they differ, and the host is alive; equal pids and a
// dead host never count.
TEST(Identity, HostPidIsForeign) {
  using Opt = std::optional<std::string>;
  struct Row {
    Opt host, anchor;
    bool alive, want;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "100", true, false}, {"", "100", true, false},
      {"200", std::nullopt, true, false}, {"200", "", true, false},
      {"100", "100", true, false},        {"200", "100", false, false},
      {"200", "100", true, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::host_pid_is_foreign(r.host, r.anchor, r.alive), r.want)
        << r.host.value_or("-") << " " << r.anchor.value_or("-") << " " << r.alive;
  }
}

// Any non-empty agent type, even a single blank, marks a subagent.
TEST(Identity, IsSubagent) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"", false}, {"general-purpose", true}, {" ", true}};
  for (const auto& [type, want] : rows) EXPECT_EQ(hook::is_subagent(type), want) << type;
}

// The endpoint from KIV_ENDPOINT_ID is returned only when its stored session file holds exactly
// the payload session id. A trailing newline, a different id, no file, a missing or empty
// endpoint, or an empty session id all give none, and the core is never run.
TEST(Identity, CustodyNeedsTheExactCarrier) {
  struct Row {
    std::optional<std::string> ep;
    std::optional<std::string> carrier;
    std::string sid;
    std::optional<std::string> want;
  };
  const std::vector<Row> rows = {
      {"tavo", SID, SID, "tavo"},           {"tavo", SID + "\n", SID, std::nullopt},
      {"tavo", "other", SID, std::nullopt}, {"tavo", std::nullopt, SID, std::nullopt},
      {"", SID, SID, std::nullopt},         {std::nullopt, SID, SID, std::nullopt},
      {"tavo", SID, "", std::nullopt},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    if (r.ep) env.vars["KIV_ENDPOINT_ID"] = *r.ep;
    if (r.carrier) env.state["state/session/tavo.sid"] = *r.carrier;
    EXPECT_EQ(hook::custody_fast_path(env, r.sid), r.want)
        << r.ep.value_or("-") << " " << util::quote(r.carrier.value_or("-"));
    EXPECT_TRUE(env.core_argvs().empty());
  }
}

// With custody the result is tagged verified-env and the core is not asked. Without the session
// file the same variable is passed over; the core's answer wins, tagged core-fallback, after
// exactly one whoami run.
TEST(Identity, ResolveTakesCustodyBeforeAskingTheCore) {
  RecordingEnv custody;
  custody.vars["KIV_ENDPOINT_ID"] = "tavo";
  custody.state["state/session/tavo.sid"] = SID;
  const auto verified = hook::resolve_endpoint(custody, SID);
  EXPECT_EQ(verified.id, "tavo");
  EXPECT_EQ(verified.source, "verified-env");
  EXPECT_TRUE(custody.core_argvs().empty());

  RecordingEnv core;
  core.vars["KIV_ENDPOINT_ID"] = "tavo";
  core.answers = {CoreAnswer{WHOAMI, R"({"self":{"id":"brenn"}})"}};
  const auto fallback = hook::resolve_endpoint(core, SID);
  EXPECT_EQ(fallback.id, "brenn");
  EXPECT_EQ(fallback.source, "core-fallback");
  EXPECT_EQ(core.core_argvs(), std::vector<hook::Args>{WHOAMI});
}

// Whatever QUOR_SESSION_ID was inherited, whoami runs with it set to the payload session and with
// KIV_ENDPOINT_ID and KIV_AGENT_ID removed. An inherited value that is non-empty and different is
// also logged.
TEST(Identity, WhoamiCarriesThePayloadSessionOnly) {
  struct Row {
    std::optional<std::string> inherited;
    bool logs;
  };
  for (const auto& r : std::vector<Row>{
           {std::nullopt, false}, {"", false}, {SID, false}, {"parent-session", true}}) {
    RecordingEnv env;
    if (r.inherited) env.vars["QUOR_SESSION_ID"] = *r.inherited;
    env.answers = {CoreAnswer{WHOAMI, "{\"id\":\"tavo\"}\n"}};
    EXPECT_EQ(hook::whoami_fallback(env, SID), "tavo");
    const auto run = std::find_if(env.effects.begin(), env.effects.end(),
                                  [](const auto& e) { return e.op == "run"; });
    ASSERT_NE(run, env.effects.end());
    EXPECT_EQ(run->run.args, WHOAMI);
    EXPECT_EQ(run->run.stdin_text, std::nullopt);
    EXPECT_EQ(run->run.env_set, (hook::EnvPairs{{"QUOR_SESSION_ID", SID}}));
    EXPECT_EQ(run->run.env_remove, (std::vector<std::string>{"KIV_ENDPOINT_ID", "KIV_AGENT_ID"}));
    // The refusal is logged before the core is asked.
    EXPECT_EQ(env.ops(), r.logs ? (std::vector<std::string>{"log", "run"})
                                : (std::vector<std::string>{"run"}));
    if (r.logs) {
      ASSERT_EQ(env.logs.size(), 1u);
      EXPECT_EQ(env.logs[0],
                "claude-kiv hook: ambient $QUOR_SESSION_ID (parent-session) refused — identity "
                "resolves from this payload's session (" +
                    SID + "); a descendant session must not answer as its ancestor");
    } else {
      EXPECT_TRUE(env.logs.empty());
    }
  }
  // A core that cannot start gives an empty id, and an empty session skips the core entirely.
  RecordingEnv unreachable;
  unreachable.answers = {CoreAnswer{WHOAMI, "", "", 0, /*starts=*/false}};
  EXPECT_EQ(hook::whoami_fallback(unreachable, SID), "");
  RecordingEnv no_session;
  EXPECT_EQ(hook::whoami_fallback(no_session, ""), "");
  EXPECT_TRUE(no_session.core_argvs().empty());
}

// The ambient endpoint is refused when the cwd sits in its own nested tree, compared without case,
// or when KIV_HOST_PID names a live host other than the session's anchor. A refusal logs one line
// and returns none.
TEST(Identity, AmbientGate) {
  const std::string own_tree = "/c/kiv-core/zizuded/tavo/nested/tavo-psyche";
  const std::string nested_refusal =
      "claude-kiv hook: ambient $KIV_ENDPOINT_ID (tavo) refused — this session's cwd sits "
      "inside tavo's own zizuded/<id>/nested/ tree, so it is an INNER session of that "
      "endpoint, not the endpoint; no state written";
  const std::string host_refusal =
      "claude-kiv hook: ambient $KIV_ENDPOINT_ID (tavo) refused — its $KIV_HOST_PID names "
      "another LIVE claude process, so this session inherited it; no state written";
  using Opt = std::optional<std::string>;
  struct Row {
    Opt ep;
    std::string cwd;
    Opt host;         // KIV_HOST_PID
    bool host_alive;  // the pid names a live host
    Opt anchor, parent;
    Opt want;
    std::string log;
  };
  // In the host refusal rows, 777 is live and differs from anchor 500, so it reads as inherited; a
  // KIV_HOST_PID of 500 passes as the session's own host.
  const std::vector<Row> rows = {
      {"tavo", "/p", std::nullopt, false, "500", "400", "tavo", ""},
      {std::nullopt, "/p", std::nullopt, false, "500", "400", std::nullopt, ""},
      {"", "/p", std::nullopt, false, "500", "400", std::nullopt, ""},
      {"tavo", own_tree, std::nullopt, false, "500", "400", std::nullopt, nested_refusal},
      {"TAVO", "/c/ZIZUDED/tavo/Nested", std::nullopt, false, "500", "400", std::nullopt,
       "claude-kiv hook: ambient $KIV_ENDPOINT_ID (TAVO) refused — this session's cwd sits "
       "inside TAVO's own zizuded/<id>/nested/ tree, so it is an INNER session of that "
       "endpoint, not the endpoint; no state written"},
      {"tavo", "/c/kiv-core/zizuded/brenn/nested/x", std::nullopt, false, "500", "400", "tavo", ""},
      {"tavo", "/p", "500", true, "500", "400", "tavo", ""},
      {"tavo", "/p", "777", false, "500", "400", "tavo", ""},
      {"tavo", "/p", "777", true, "500", "400", std::nullopt, host_refusal},
      // No own anchor: the host pid stands in; with neither plausible nothing is foreign.
      {"tavo", "/p", "777", true, std::nullopt, "400", std::nullopt, host_refusal},
      {"tavo", "/p", "777", true, "1", "1", "tavo", ""},
      {"tavo", "/p", "", false, "500", "400", "tavo", ""},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    RecordingEnv env;
    if (r.ep) env.vars["KIV_ENDPOINT_ID"] = *r.ep;
    if (r.host) env.vars["KIV_HOST_PID"] = *r.host;
    // Only pids put in live_hosts count as live hosts.
    if (r.host && r.host_alive) env.live_hosts.insert(*r.host);
    env.host_anchor_value = r.anchor;
    env.host_pid_value = r.parent;
    EXPECT_EQ(hook::ambient_endpoint(env, r.cwd), r.want) << "row " << i;
    EXPECT_EQ(util::join(env.logs, "|"), r.log) << "row " << i;
    EXPECT_TRUE(env.core_argvs().empty()) << "row " << i;
  }
}

// The gate reads the cwd first and asks about processes only when the cwd does not refuse.
TEST(Identity, AmbientGateAsksAboutProcessesOnlyPastTheCwd) {
  const std::set<std::string> processes = {"pid_alive", "host_anchor", "host_pid"};
  struct Row {
    std::string cwd;
    std::optional<std::string> host;
    std::set<std::string> asked;  // the process facts consulted
    std::vector<std::string> ops;
  };
  // A refusing cwd stops before any process fact is read. With no KIV_HOST_PID only the anchor and
  // parent are read. With a host pid set, even an empty one, liveness is read too, and a log op
  // appears only for a refusal.
  const std::vector<Row> rows = {
      {"/zizuded/tavo/nested", "777", {}, {"log"}},
      {"/p", std::nullopt, {"host_anchor", "host_pid"}, {}},
      {"/p", "777", processes, {"log"}},
      {"/p", "", processes, {}},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    env.vars["KIV_ENDPOINT_ID"] = "tavo";
    if (r.host) env.vars["KIV_HOST_PID"] = *r.host;
    env.live_hosts.insert("777");
    env.host_anchor_value = "500";
    env.host_pid_value = "400";
    hook::ambient_endpoint(env, r.cwd);
    std::set<std::string> asked;
    for (const auto& fact : processes) {
      if (env.consulted.count(fact) > 0) asked.insert(fact);
    }
    EXPECT_EQ(asked, r.asked) << r.cwd << " " << r.host.value_or("-");
    EXPECT_EQ(env.ops(), r.ops) << r.cwd << " " << r.host.value_or("-");
  }
}

// The real environment runs the stand-in kiv: what its log shows is what the core would see.
TEST(Identity, WhoamiRunEnvironmentReachesTheCore) {
  // Runs hook::RealHookEnv against a scripted kiv first on PATH, which logs its argv and
  // environment as JSON. HOME and USERPROFILE point into a temp folder.
  const std::string root = platform::make_temp_dir("claude-kiv-whoami-").value_or("");
  testing_support::ScopedEnv vars;
  vars.set("HOME", root);
  vars.set("USERPROFILE", root);
  vars.set("PATH", testing_support::build_dir() + "/standin-bin");
  vars.set("STANDIN_LOG", root + "/standin.log");
  vars.set("STANDIN_SCRIPT", root + "/script.json");
  vars.set("KIV_ENDPOINT_ID", "tavo");
  vars.set("KIV_AGENT_ID", "agent-9");
  // These inherited values are the ones the run must strip or replace.
  vars.set("QUOR_SESSION_ID", "parent-session");
  vars.set("CLAUDE_KIV_CORE_DEADLINE_S", "600");  // room for a loaded machine
  platform::write_file_atomic(
      root + "/script.json",
      R"({"rules":[{"tool":"kiv","args":["whoami"],"stdout":"{\"self\":{\"id\":\"brenn\"}}\n"}]})");
  hook::RealHookEnv env;
  EXPECT_EQ(hook::whoami_fallback(env, SID), "brenn");
  // The first JSON document in the log is the whoami run. Its QUOR_SESSION_ID must be the payload
  // session and both endpoint variables must be absent, showing that the removals reach the child
  // process.
  const auto log = util::parse_first_json(platform::read_file(root + "/standin.log").value_or(""));
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["argv"], util::Json(WHOAMI));
  EXPECT_EQ((*log)["env"]["QUOR_SESSION_ID"], SID);
  EXPECT_TRUE((*log)["env"]["KIV_ENDPOINT_ID"].is_null());
  EXPECT_TRUE((*log)["env"]["KIV_AGENT_ID"].is_null());
  // Reached only when every ASSERT above passed; a failing ASSERT leaves the temp folder behind.
  platform::remove_tree(root);
}

}  // namespace hook_base_identity_test
