// SessionStart through the real program against the stand-in core: the core's argument vectors
// and standard input, the state files, the lines exported to CLAUDE_ENV_FILE, the log lines and
// the one `hookSpecificOutput` line Claude Code reads.
#include "hook/events/session_start.h"

#include <gtest/gtest.h>

#include "hook/legs/park_redrive.h"
#include "hook/legs/transcript_tail.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_events_session_start_test {

using testing_support::api;
using testing_support::ProcessHarness;
using testing_support::rule;
using Argv = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;

// SID is the session in every payload. OLD is the one a carrier file holds from before, so a
// rotation has to name both.
const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string OLD = "5b1d2e3f-0000-4c2e-9f00-0d9f6c1e7a4b";
// Every log line the hook writes to standard error starts with this prefix, so each expected err
// string is built from it.
const std::string LEAD = "claude-kiv hook: ";

// Argument vector for looking up one named string of the claude-kiv adapter; the hook command, the
// briefs and the session colour all come back this way.
Argv get_string(const std::string& key) { return {"adapter", "get-string", "claude-kiv", key}; }

// The core of a node where tavo is known: its option, its brief strings and a resume.
util::Json core_rules(std::initializer_list<util::Json> first = {}) {
  util::Json rules = util::Json::array();
  for (const auto& r : first) rules.push_back(r);
  for (const auto& r : {
           rule({"api", "endpoint-info"}, R"({"adapter":"claude-kiv","id":"tavo"})"),
           rule(get_string("hook_cmd"), "claude-kiv hook\n"),
           rule(get_string("briefs.messaging-perch"), "MSG"),
           rule(get_string("briefs.live-ops"), "OPS"),
           rule(get_string("briefs.work-discipline"), "WD"),
           rule(get_string("briefs.identity"), "I am {id}."),
           rule(get_string("briefs.endpoint-list"), "LIST"),
           rule(get_string("briefs.messaging-no-perch"), "REACH"),
           rule(get_string("session_color"), "purple\n"),
           rule(api({"psyche-download"}), "RESUME"),
       }) {
    rules.push_back(r);
  }
  return rules;
}

// The calls that resolve the adapter option, endpoint-info then hook_cmd, in the order several
// tests expect them.
const std::vector<Argv> OPTION_RUNS = {{"api", "endpoint-info"}, get_string("hook_cmd")};
// The lookups a perched brief makes, in order, ending with the resume download for the payload's
// session.
const std::vector<Argv> PERCH_RUNS = {
    get_string("briefs.messaging-perch"), get_string("briefs.live-ops"),
    get_string("briefs.work-discipline"), get_string("briefs.identity"),
    get_string("briefs.endpoint-list"),   api({"psyche-download", "tavo", "--session-id", SID})};
// Identity comes first, then messaging, live-ops, work-discipline and the endpoint list, separated
// by blank lines inside the perch tag, with the resume after the closing tag; REACH, the no-perch
// string, never appears.
const std::string PERCH_BRIEF =
    "<zaru-active-perch id=\"tavo\">\nI am tavo.\n\nMSG\n\nOPS\n\nWD\n\nLIST\n"
    "</zaru-active-perch>\nRESUME";

// Joins lists of argument vectors in order, so an expected call sequence reads as its phases.
std::vector<Argv> concat(std::initializer_list<std::vector<Argv>> parts) {
  std::vector<Argv> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One temporary home with the stand-in core, and the hook's files inside it.
struct World {
  // env_file is initialised from h, so h must stay declared first.
  ProcessHarness h;
  std::string env_file = h.root() + "/claude-env.sh";

  // The hook keeps its state under .kiv-claude in the harness home.
  std::string state_path(const std::string& rel) const { return h.path(".kiv-claude/" + rel); }
  // The parent folder is cut at the last '/', so every path given here must use '/'.
  void put(const std::string& path, const std::string& text) const {
    platform::create_dirs(path.substr(0, path.rfind('/')));
    platform::write_file_atomic(path, text);
  }
  void put_state(const std::string& rel, const std::string& text) const {
    put(state_path(rel), text);
  }
  // A missing file and a blank one both read as nullopt, so a check of nullopt cannot tell them
  // apart.
  std::optional<std::string> state(const std::string& rel) const {
    auto text = platform::read_file(state_path(rel));
    if (!text || util::is_blank(*text)) return std::nullopt;
    return text;
  }

  // As 2.1.x runs its hooks: the environment names the payload's session.
  testing_support::RunResult start(util::Json payload, Env env = {{"KIV_ENDPOINT_ID", "tavo"}}) {
    // CLAUDE_ENV_FILE is always added after the caller's variables. The session id is copied only
    // when the payload holds it as a string, so malformed payloads run without it.
    env.emplace_back("CLAUDE_ENV_FILE", env_file);
    if (payload.is_object() && payload.contains("session_id") &&
        payload["session_id"].is_string()) {
      env.emplace_back("CLAUDE_CODE_SESSION_ID", payload["session_id"].get<std::string>());
    }
    return h.run({"hook", "SessionStart"}, util::dump_compact(payload), env);
  }

  // The stand-in's calls to kiv with their standard input.
  std::vector<std::pair<Argv, std::string>> kiv_calls() const {
    // Only calls whose tool is kiv are kept, each paired with the text on its standard input, so a
    // send's body can be checked.
    std::vector<std::pair<Argv, std::string>> out;
    for (const auto& c : h.calls()) {
      if (c["tool"] == "kiv") out.emplace_back(c["argv"], c["stdin"]);
    }
    return out;
  }

  // The exact text expected in the environment file: four export lines in this order. The given
  // option fills both adapter variables. The host pid is this test process, which starts the hook
  // itself.
  std::string exports(const std::string& option = "claude-kiv") const {
    return "export QUOR_SESSION_ID=" + SID + "\nexport KIV_ADAPTER=" + option +
           "\nexport ZARU_ADAPTER_OPTION=" + option +
           "\nexport KIV_HOST_PID=" + std::to_string(platform::self_pid()) + "\n";
  }
};

// As 2.1.x sends it at startup (older hosts are tested beside).
util::Json payload(const std::string& source, util::Json extra = util::Json::object()) {
  // Keys in extra add to or overwrite these. For example, {"transcript_path": path} replaces the
  // empty path.
  util::Json p = {
      {"session_id", SID}, {"source", source},      {"model", "claude-sonnet-4-5"},
      {"cwd", "/work/p"},  {"transcript_path", ""}, {"hook_event_name", "SessionStart"}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// The brief as Claude Code reads it: exactly one SessionStart line.
std::string brief_of(const std::string& out) {
  // The output must be one line ending in "}}\n": its first newline is its last character. On a
  // parse failure the raw output is returned with a marker so the mismatch prints it.
  EXPECT_TRUE(util::ends_with(out, "}}\n")) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  const auto doc = util::parse_json(out);
  if (!doc) return "(not JSON) " + out;
  EXPECT_EQ((*doc)["hookSpecificOutput"]["hookEventName"], "SessionStart");
  return (*doc)["hookSpecificOutput"]["additionalContext"].get<std::string>();
}

TEST(SessionStart, StartupBindsTheHostedEndpointAndWritesTheProofAfterward) {
  // source is the payload's source; carrier is what state/session/tavo.sid holds beforehand, if
  // anything; bind is the bind call expected.
  struct Row {
    std::string source;
    std::optional<std::string> carrier;
    Argv bind;
  };
  // A carrier holding OLD makes the bind prove custody with --session-id OLD. A carrier that
  // already holds SID, or no carrier under an unknown source, binds without it.
  const std::vector<Row> rows = {
      {"startup", OLD, api({"bind", "tavo", "--set-session-id", SID, "--session-id", OLD})},
      {"resume", SID, api({"bind", "tavo", "--set-session-id", SID})},
      {"some-future-source", std::nullopt, api({"bind", "tavo", "--set-session-id", SID})},
  };
  for (const auto& r : rows) {
    World w;
    w.h.script(core_rules());
    if (r.carrier) w.put_state("state/session/tavo.sid", *r.carrier);
    // Taken before the run, so the started stamp must have been written during it.
    const auto before = platform::now_ms();
    const auto result = w.start(payload(r.source));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "") << r.source;
    // The bind and the idle mark come before the option lookups and the perch lookups.
    EXPECT_EQ(w.h.kiv_argvs(),
              concat({{r.bind, api({"state", "idle", "tavo", "--session-id", SID})},
                      OPTION_RUNS,
                      PERCH_RUNS}))
        << r.source;
    // The carrier now holds the new session, and a started time in milliseconds sits beside it.
    EXPECT_EQ(w.state("state/session/tavo.sid"), SID);
    const auto started = util::parse_u64(w.state("state/session/tavo.started").value_or(""));
    EXPECT_TRUE(started && *started >= before) << r.source;
    EXPECT_EQ(platform::read_file(w.env_file), w.exports());
    EXPECT_EQ(brief_of(result.out), PERCH_BRIEF);
  }
}

TEST(SessionStart, ARefusedBindLeavesTheProofAndBriefsTheRefusal) {
  World w;
  // The bind answers with nothing on stdout, the refusal on stderr and exit code 3; the hook still
  // exits 0.
  w.h.script(
      core_rules({rule(api({"bind"}), "", "AUTH_REFUSED: tavo is held by another session\n", 3)}));
  w.put_state("state/session/tavo.sid", OLD);
  const auto result = w.start(payload("startup"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err,
            LEAD +
                "bind(startup) re-pin FAILED for tavo: AUTH_REFUSED: tavo is held by another "
                "session\n" +
                LEAD +
                "bind(startup) tavo was REFUSED — bringup idle SKIPPED; this session holds no "
                "perch to mark\n");
  // After a refusal there is no idle mark and no perch lookup; only the no-perch strings are
  // fetched after the option runs.
  EXPECT_EQ(
      w.h.kiv_argvs(),
      concat({{api({"bind", "tavo", "--set-session-id", SID, "--session-id", OLD})},
              OPTION_RUNS,
              {get_string("briefs.messaging-no-perch"), get_string("briefs.endpoint-list")}}));
  // A refused bind leaves the old proof untouched and writes no started stamp, though the exports
  // still go out.
  EXPECT_EQ(w.state("state/session/tavo.sid"), OLD);
  EXPECT_EQ(w.state("state/session/tavo.started"), std::nullopt);
  EXPECT_EQ(platform::read_file(w.env_file), w.exports());
  EXPECT_EQ(brief_of(result.out),
            "<zaru_perch_refused verb=\"bind\" endpoint=\"tavo\">\nThis session has NO PERCH. "
            "Registering it with kiv was REFUSED, so nothing here claims one and you are NOT "
            "reachable: messages sent to you spool until a registration succeeds.\nThe daemon's "
            "refusal, verbatim:\nAUTH_REFUSED: tavo is held by another session\n"
            "</zaru_perch_refused>\n<zaru-reach>\nREACH\n\nLIST\n</zaru-reach>");
}

// Without a kiv program on PATH nothing was refused: the brief says kiv was not found, names a
// kiv.cmd it passed over, and carries no empty reach block.
TEST(SessionStart, WithoutKivTheBriefSaysKivWasNotFound) {
  // The expected brief is head, then an optional passed-over clause, then tail.
  const std::string notice_head =
      "<zaru_perch_refused verb=\"bind\" endpoint=\"tavo\">\nThis session has NO PERCH. It could "
      "not be registered with kiv: kiv was not found on PATH";
  const std::string notice_tail =
      ". Nothing here claims a perch, and you are NOT reachable until kiv can be run and a "
      "registration succeeds.\n</zaru_perch_refused>";
  World w;
  // One PATH holds no kiv at all; the other holds only a kiv.cmd, which the hook must name but not
  // run.
  const std::string empty = w.h.root() + "/no-kiv";
  const std::string shims = w.h.root() + "/shims";
  ASSERT_TRUE(platform::create_dirs(empty));
  w.put(shims + "/kiv.cmd", "@echo off\r\n");
  // The shim is named with the platform separator, as the hook reports it, even though put was
  // given '/'.
  const std::string shim = shims + platform::path_separator() + "kiv.cmd";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {empty, ""},
      {shims, " (" + shim +
                  " was passed over: the hook starts kiv only as a program of its own, never "
                  "through cmd.exe)"},
  };
  for (const auto& [path, passed_over] : rows) {
    const auto result = w.start(payload("startup"), {{"KIV_ENDPOINT_ID", "tavo"}, {"PATH", path}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(brief_of(result.out), notice_head + passed_over + notice_tail);
    // Nothing ran, so neither the word REFUSED nor a reach block may appear.
    EXPECT_EQ(result.out.find("REFUSED"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("zaru-reach"), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(LEAD + "bind(startup) tavo was not registered"), std::string::npos)
        << result.err;
  }
}

// With no kiv to run, a session without an endpoint says so too, in one line of its own; one
// with an endpoint says it in the lines of its failed registration.
TEST(SessionStart, WithoutKivEverySessionLogsIt) {
  World w;
  const std::string empty = w.h.root() + "/no-kiv";
  ASSERT_TRUE(platform::create_dirs(empty));
  // Without KIV_ENDPOINT_ID the hook takes the seed path. With no kiv it writes no brief and logs
  // one line.
  const auto seeded = w.start(payload("startup"), {{"PATH", empty}});
  EXPECT_EQ(seeded.exit_code, 0);
  EXPECT_EQ(seeded.out, "");
  EXPECT_EQ(seeded.err, LEAD +
                            "SessionStart(startup) seed FAILED — kiv was not found on PATH; the "
                            "core does not know this session\n");
  // With an endpoint on resume, the failure shows in the two registration lines instead.
  const auto bound = w.start(payload("resume"), {{"KIV_ENDPOINT_ID", "tavo"}, {"PATH", empty}});
  EXPECT_EQ(bound.err, LEAD + "bind(resume) re-pin FAILED for tavo: kiv was not found on PATH\n" +
                           LEAD +
                           "bind(resume) tavo was not registered — bringup idle SKIPPED; this "
                           "session holds no perch to mark\n");
  // A core that ran, whatever it answered the seed, is no such line.
  w.h.script(core_rules({rule(api({"seed"}), "", "no\n", 1)}));
  // Here PATH is left to the harness, so kiv runs and answers the seed with exit 1; no line is
  // logged.
  EXPECT_EQ(w.start(payload("startup"), {}).err, "");
}

// Claude Code 1.0.x starts its hooks with CLAUDE_PROJECT_DIR but gives them no environment
// file: the one line says it is the host version, not a fault; run by hand it says only what is
// missing.
TEST(SessionStart, WithoutAnEnvironmentFileTheExportsAreDroppedInOneLine) {
  // The suffix quotes the first export that was dropped and announces silence for the rest of the
  // run.
  const std::string dropped = "; dropped \"export QUOR_SESSION_ID=" + SID +
                              "\"; later exports of this run that fail are not logged again\n";
  // When CLAUDE_PROJECT_DIR is present, the line blames the host version; when it is absent, the
  // line names only the missing variable.
  const std::vector<std::pair<Env, std::string>> rows = {
      {{{"CLAUDE_PROJECT_DIR", "/work/p"}},
       "SKIPPED export — this Claude Code version gives its hooks no environment file "
       "(CLAUDE_ENV_FILE is not set, as on 1.0.x; 2.0 and later set it for SessionStart)"},
      {{}, "SKIPPED export — CLAUDE_ENV_FILE is not set"},
  };
  for (const auto& [env, line] : rows) {
    World w;
    w.h.script(core_rules());
    // h.run is called directly instead of w.start, so CLAUDE_ENV_FILE is never set.
    const auto result =
        w.h.run({"hook", "SessionStart"}, util::dump_compact(payload("startup")), env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, LEAD + line + dropped);
  }
}

// A registration never sent to the core was not refused: the brief says none was attempted,
// and why.
TEST(SessionStart, ARegistrationNeverSentIsNotCalledARefusal) {
  const std::string tail =
      ". Nothing here claims a perch, and you are NOT reachable until a registration "
      "succeeds.\n</zaru_perch_refused>\n<zaru-reach>\nREACH\n\nLIST\n</zaru-reach>";
  struct Row {
    std::string what, payload;
    Env env;
    std::string brief;
  };
  // An empty payload and a non-JSON one both count as carrying no session_id. A clear with no
  // endpoint id gives a boundary notice without an endpoint attribute.
  const std::vector<Row> rows = {
      {"empty payload",
       "",
       {{"KIV_ENDPOINT_ID", "tavo"}},
       "<zaru_perch_refused verb=\"bind\" endpoint=\"tavo\">\nThis session has NO PERCH. No "
       "registration with kiv was attempted: the payload carried no session_id" +
           tail},
      {"not JSON",
       "{not json",
       {{"KIV_ENDPOINT_ID", "tavo"}},
       "<zaru_perch_refused verb=\"bind\" endpoint=\"tavo\">\nThis session has NO PERCH. No "
       "registration with kiv was attempted: the payload carried no session_id" +
           tail},
      {"clear, no id",
       util::dump_compact(payload("clear")),
       {},
       "<zaru_perch_refused verb=\"boundary\">\nThis session has NO PERCH. No registration with "
       "kiv was attempted: no endpoint id was resolvable for this session, so the perch stays "
       "pinned to the departed session id" +
           tail},
  };
  for (const auto& r : rows) {
    World w;
    w.h.script(core_rules());
    auto env = r.env;
    env.emplace_back("CLAUDE_ENV_FILE", w.env_file);
    // h.run is called directly, so no CLAUDE_CODE_SESSION_ID is derived from the payload.
    const auto result = w.h.run({"hook", "SessionStart"}, r.payload, env);
    EXPECT_EQ(result.exit_code, 0) << r.what;
    const std::string brief = brief_of(result.out);
    EXPECT_EQ(brief, r.brief) << r.what;
    // The brief must never describe the registration as a refusal.
    EXPECT_EQ(brief.find("refusal"), std::string::npos) << r.what;
  }
}

// Claude Code's npm install before 2.1 runs as a process named node, which starts the hook
// through a shell: that node is the session's host, not the shell between them.
TEST(SessionStart, UnderANodeHostTheAnchorIsTheNode) {
  if (platform::is_windows()) GTEST_SKIP() << "a shell renamed node stands in for Node.js here";
  World w;
  w.h.script(core_rules());
  const std::string node = w.h.root() + "/node";
  // A copy of /bin/sh named node makes the outer process carry that name.
  ASSERT_TRUE(platform::copy_file_new("/bin/sh", node));
  const std::string pid_file = w.h.root() + "/node.pid";
  auto spec = w.h.spec({"hook", "SessionStart"}, util::dump_compact(payload("startup")),
                       {{"KIV_ENDPOINT_ID", "tavo"}, {"CLAUDE_ENV_FILE", w.env_file}});
  // node -> sh -> claude-kiv; neither shell may hand its process to the next program.
  spec.args = {"-c",
               "echo $$ > \"$0\"; /bin/sh -c '\"$0\" hook SessionStart; exit $?' \"$1\"; exit $?",
               pid_file, spec.program};
  spec.program = node;
  const auto r = platform::run_process(spec);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto node_pid = platform::read_file(pid_file);
  ASSERT_TRUE(node_pid);
  const std::string exports = platform::read_file(w.env_file).value_or("");
  // The exported host pid must be the outer node's pid, not the inner shell's or this test's.
  EXPECT_NE(exports.find("\nexport KIV_HOST_PID=" + std::string(util::trim(*node_pid)) + "\n"),
            std::string::npos)
      << exports << "node pid " << *node_pid;
}

TEST(SessionStart, ClearRotatesIdlesRenamesAndFires) {
  struct Row {
    // name is KIV_SESSION_NAME when set; err is the expected log; sends are the kiv calls expected
    // between the idle mark and the perch lookups.
    std::optional<std::string> name;
    std::string err;
    std::vector<std::pair<Argv, std::string>> sends;
  };
  const std::string released =
      LEAD +
      "across-clear latch for tavo released by SessionStart(clear) — the quiet window closed on "
      "the boundary it was armed for; the spool drains into this session\n";
  // The wake self-send; its standard input is "wake fire".
  const Argv fire = {"send",          "--from",         "tavo",
                     "tavo",          "--json-payload", R"({"wake_fire":"v1"})",
                     "--force-native"};
  // The rename carries the session name and the colour from session_color, trimmed of its newline.
  const Argv rename = {"send",           "--from",
                       "tavo",           "tavo",
                       "--json-payload", R"({"rename":"v1","name":"tavo @ NODE","color":"purple"})",
                       "--force-native"};
  // With a name, the rename is sent before the fire and needs the option runs and the colour
  // first. Without a name, the fire goes first, the option runs follow it, and a RENAME_SKIP line
  // is logged.
  const std::vector<Row> rows = {
      {"tavo @ NODE",
       released,
       {{OPTION_RUNS[0], ""},
        {OPTION_RUNS[1], ""},
        {get_string("session_color"), ""},
        {rename, "boundary rename"},
        {fire, "wake fire"}}},
      {std::nullopt,
       released + LEAD +
           "RENAME_SKIP:no-name — $KIV_SESSION_NAME absent/blank (pre-0.14.1 spawn?); the "
           "post-clear session stays unnamed until this endpoint respawns\n",
       {{fire, "wake fire"}, {OPTION_RUNS[0], ""}, {OPTION_RUNS[1], ""}}},
  };
  for (const auto& r : rows) {
    World w;
    w.h.script(core_rules());
    w.put_state("state/session/tavo.sid", OLD);
    // An armed latch, which this clear must remove.
    w.put_state("state/clearing/tavo.latch", "v1 1700000000000 1");
    Env env = {{"KIV_ENDPOINT_ID", "tavo"}};
    if (r.name) env.emplace_back("KIV_SESSION_NAME", *r.name);
    const auto result = w.start(payload("clear"), env);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, r.err);
    // Every clear begins with the boundary from OLD to SID and then the idle mark.
    std::vector<std::pair<Argv, std::string>> want = {
        {api({"boundary", "clear", "tavo", "--to-session-id", SID, "--session-id", OLD}), ""},
        {api({"state", "idle", "tavo", "--session-id", SID}), ""}};
    want.insert(want.end(), r.sends.begin(), r.sends.end());
    for (const auto& argv : PERCH_RUNS) want.emplace_back(argv, "");
    EXPECT_EQ(w.kiv_calls(), want);
    EXPECT_EQ(w.state("state/clearing/tavo.latch"), std::nullopt);
    EXPECT_EQ(w.state("state/session/tavo.sid"), SID);
    // The colored marker holds SID only when a rename was sent.
    EXPECT_EQ(w.state("state/session/tavo.colored"),
              r.name ? std::optional<std::string>(SID) : std::nullopt);
    EXPECT_EQ(brief_of(result.out), PERCH_BRIEF);
  }
}

TEST(SessionStart, CompactHealsOnlyAfterAManualCompaction) {
  // Builds one transcript record marking a compaction with the given trigger.
  const auto compact = [](const std::string& trigger) {
    return R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":")" +
           trigger + "\"}}\n";
  };
  const Argv boundary =
      api({"boundary", "compact", "tavo", "--to-session-id", SID, "--session-id", OLD});
  const Argv idle = api({"state", "idle", "tavo", "--session-id", SID});
  // The redrive self-send has no JSON payload; its body is COMPACT_REDRIVE_TEXT.
  const Argv redrive = {"send", "--from", "tavo", "tavo", "--force-native"};
  struct Row {
    std::string name;
    std::optional<std::string> transcript;
    bool parked;
    std::string err;
    std::vector<std::pair<Argv, std::string>> heal;
    // What PreCompact saw first: its trigger and session id.
    std::optional<std::pair<std::string, std::string>> pre_compact = std::nullopt;
    // A Stop's redrive for the same park, sent before the compaction.
    bool stop_asked = false;
  };
  const std::string auto_line =
      LEAD +
      "compact(tavo) trigger=auto — mid-turn boundary, no idle/redrive (the running turn's next "
      "tool call, or its end, drains the park)\n";
  const std::string undetermined =
      LEAD +
      "compact(tavo) trigger UNDETERMINED — healing anyway (stuck-ACTIVE beats one queued stub "
      "turn)\n";
  // ask counts the redrive attempts for the same park, out of 3.
  const auto sent_as = [](int ask) {
    return LEAD + "compact(tavo) park redrive self-send SENT for 1 parked message (ask " +
           std::to_string(ask) +
           " of 3) — the core delivers a turn that drains them (core: delivered:native)\n";
  };
  const std::string sent = sent_as(1);
  const std::vector<std::pair<Argv, std::string>> heal = {
      {idle, ""}, {redrive, std::string(hook::COMPACT_REDRIVE_TEXT)}};
  // CRLF-ended records filling more than two read chunks, placed after the boundary record and an
  // over-long line, so the tail reader has to read far back to find it.
  std::string crlf_lines;
  while (crlf_lines.size() < 2 * hook::TAIL_CHUNK)
    crlf_lines += R"({"type":"user"})"
                  "\r\n";
  // A manual compaction with a park heals with idle and redrive; with no park, with idle alone.
  // When "auto" is followed by "manual", the last record wins. Auto does no heal and only logs.
  // When the trigger is unknown, the hook heals as if manual.
  const std::vector<Row> rows = {
      {"manual with a park", compact("manual"), true, sent, heal},
      {"manual, empty park", compact("auto") + compact("manual"), false, "", {{idle, ""}}},
      {"auto", compact("auto"), true, auto_line, {}},
      {"manual, far back behind CRLF lines and a line longer than a read chunk",
       compact("manual") + std::string(3 * hook::TAIL_CHUNK, 'x') + "\n" + crlf_lines, true, sent,
       heal},
      // 2.0.x and 1.0.x write the compaction's record only after SessionStart: without
      // PreCompact's record the manual rule holds, since a false busy strands the endpoint.
      {"no transcript", std::nullopt, true, undetermined + sent, heal},
      {"no transcript, empty park", std::nullopt, false, undetermined, {{idle, ""}}},
      // 2.1.x writes the compaction's own record only after SessionStart: what the transcript
      // holds then is an earlier compaction's, and PreCompact's trigger is the one that counts.
      {"auto by PreCompact, an earlier manual compaction in the transcript",
       compact("manual"),
       true,
       auto_line,
       {},
       std::pair<std::string, std::string>{"auto", SID}},
      {"manual by PreCompact, nothing in the transcript", std::nullopt, true, sent, heal,
       std::pair<std::string, std::string>{"manual", SID}},
      {"PreCompact of another session", std::nullopt, true, undetermined + sent, heal,
       std::pair<std::string, std::string>{"manual", OLD}},
      // The Stop's redrive never became a turn: the compaction asks again.
      {"manual after a Stop's redrive", compact("manual"), true, sent_as(2), heal, std::nullopt,
       true},
      {"undetermined after a Stop's redrive", std::nullopt, true, undetermined + sent_as(2), heal,
       std::nullopt, true},
  };
  for (const auto& r : rows) {
    World w;
    // The redrive rule answers delivered:native, which the sent line quotes back.
    w.h.script(core_rules({rule(redrive, "", "delivered:native\n")}));
    w.put_state("state/session/tavo.sid", OLD);
    util::Json extra = util::Json::object();
    if (r.transcript) {
      const std::string path = w.h.root() + "/transcript.jsonl";
      // Every transcript opens with one user record ahead of any compaction records.
      w.put(path, R"({"type":"user"})"
                  "\n" +
                      *r.transcript);
      extra["transcript_path"] = path;
    }
    // One park file makes one parked message.
    if (r.parked) w.put(w.h.path(".kiv-claude/msgpark/tavo/1700000000000-000001.park"), "body");
    if (r.stop_asked) {
      // A record that a Stop already asked once for this park file makes this compaction's ask the
      // second.
      w.put_state("state/redrive/tavo.sent",
                  hook::park_redrive_record({"1700000000000-000001.park"}, 1));
    }
    if (r.pre_compact) {
      // PreCompact runs first and prints nothing. Its trigger counts only when its session_id
      // matches the SessionStart payload's.
      const auto pre = w.h.run({"hook", "PreCompact"},
                               util::dump_compact({{"session_id", r.pre_compact->second},
                                                   {"cwd", "/work/p"},
                                                   {"hook_event_name", "PreCompact"},
                                                   {"trigger", r.pre_compact->first},
                                                   {"custom_instructions", nullptr}}),
                               {{"KIV_ENDPOINT_ID", "tavo"}});
      EXPECT_EQ(pre.exit_code, 0);
      EXPECT_EQ(pre.out + pre.err, "") << r.name;
    }
    const auto result = w.start(payload("compact", extra));
    EXPECT_EQ(result.err, r.err) << r.name;
    // The boundary comes first, then the heal calls, then the option and perch lookups.
    std::vector<std::pair<Argv, std::string>> want = {{boundary, ""}};
    want.insert(want.end(), r.heal.begin(), r.heal.end());
    for (const auto& argv : concat({OPTION_RUNS, PERCH_RUNS})) want.emplace_back(argv, "");
    EXPECT_EQ(w.kiv_calls(), want) << r.name;
    EXPECT_EQ(brief_of(result.out), PERCH_BRIEF) << r.name;
    // Read once, and removed: a later compaction never inherits this one's trigger.
    EXPECT_FALSE(platform::exists(w.state_path("state/compact/tavo.trigger"))) << r.name;
  }
}

TEST(SessionStart, UnhostedSessionsSeedAndBriefOnlyWhenTheNodeHasPeers) {
  // With no KIV_ENDPOINT_ID the hook seeds: the pid passed is this test's, and the session is the
  // payload's.
  const Argv seed = {"api",          "seed", "--pid", std::to_string(platform::self_pid()),
                     "--session-id", SID};
  const std::string reach = "<zaru-reach>\nREACH\n\nLIST\n</zaru-reach>";
  struct Row {
    std::string roster;
    std::string brief;
  };
  // A roster with a subnet row earns the reach brief; "no subnets" leaves standard output empty,
  // and the no-perch strings are never fetched.
  for (const auto& r :
       std::vector<Row>{{"SUBNET NODES ENDPOINTS\nKIV_DEV 3 4\n", reach}, {"no subnets\n", ""}}) {
    World w;
    w.h.script(core_rules({rule({"subnet", "status"}, r.roster)}));
    const auto result = w.start(payload("startup"), {});
    EXPECT_EQ(result.err, "");
    std::vector<Argv> want = concat({{seed}, OPTION_RUNS, {{"subnet", "status"}}});
    if (!r.brief.empty()) {
      want.push_back(get_string("briefs.messaging-no-perch"));
      want.push_back(get_string("briefs.endpoint-list"));
    }
    EXPECT_EQ(w.h.kiv_argvs(), want);
    EXPECT_EQ(r.brief.empty() ? result.out : brief_of(result.out), r.brief);
    EXPECT_EQ(platform::read_file(w.env_file), w.exports());
    // A seed writes no custody proof, only the note that this session's SessionStart ran.
    EXPECT_FALSE(platform::exists(w.h.path(".kiv-claude/state/session")));
    // The seed records that this session's SessionStart ran, as one SID line.
    EXPECT_EQ(w.state("state/session-starts.sids"), SID + "\n");
  }
}

TEST(SessionStart, ASubagentExportsItsOddValuesQuotedButGetsNoBrief) {
  World w;
  w.h.script(core_rules());
  // agent_type marks a subagent: it only seeds, skips the option runs and writes no brief. The odd
  // option is trimmed and written single-quoted because it holds a space.
  const auto result = w.start(payload("startup", {{"agent_type", "general-purpose"}}),
                              {{"ZARU_ADAPTER_OPTION", " claude-kiv:my alt "}});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(w.h.kiv_argvs(),
            (std::vector<Argv>{{"api", "seed", "--pid", std::to_string(platform::self_pid()),
                                "--session-id", SID}}));
  EXPECT_EQ(platform::read_file(w.env_file), w.exports("'claude-kiv:my alt'"));
}

TEST(SessionStart, ABriefOverTheCapKeepsItsHeadAndPointsAtTheSpill) {
  std::string identity;
  // Grows the identity string to at least 3000 bytes, well past the 1800-byte cap checked below.
  for (int i = 0; identity.size() < 3000; ++i)
    identity += "identity line " + std::to_string(i) + "\n";
  World w;
  w.h.script(core_rules({rule(get_string("briefs.identity"), identity)}));
  const auto result = w.start(payload("resume"));
  EXPECT_EQ(result.err, "");
  const std::string context = brief_of(result.out);
  EXPECT_LE(context.size(), 1800u);
  EXPECT_TRUE(util::starts_with(context, "<zaru-active-perch id=\"tavo\">\nidentity line 0\n"))
      << context;
  // Exactly one spill file lands in the home's .claude folder, named after the session.
  const std::string folder = w.h.path(".claude");
  const auto spills = platform::list_dir(folder);
  ASSERT_EQ(spills.size(), 1u);
  EXPECT_TRUE(util::starts_with(spills[0], "zaru-drain-" + SID + "-")) << spills[0];
  // Shown in the system's own style, as Claude Code and a person would write it.
  const char sep = platform::path_separator();
  // The spill path is built with the platform separator, matching how the brief prints it.
  const std::string spill = w.h.home() + sep + ".claude" + sep + spills[0];
  const auto whole = platform::read_file(spill);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(util::starts_with(*whole, "<zaru-active-perch id=\"tavo\">\n" + identity));
  EXPECT_TRUE(util::ends_with(*whole, "</zaru-active-perch>\nRESUME"));
  // The capped brief marks the truncation and shows the spill path on its own line, indented four
  // spaces. Its tail, which includes RESUME, is dropped.
  EXPECT_NE(context.find("CONTEXT TRUNCATED"), std::string::npos);
  EXPECT_NE(context.find("\n    " + spill + "\n"), std::string::npos) << context;
  EXPECT_EQ(context.find("RESUME"), std::string::npos);
}

TEST(SessionStart, ANestedSessionDoesNothingAtAll) {
  World w;
  w.h.script(core_rules());
  const auto result =
      w.start(payload("startup", {{"cwd", "/c/kiv-core/zizuded/brenn/nested/brenn-psyche"}}));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, LEAD +
                            "SessionStart(startup) INERT — cwd sits inside brenn's "
                            "zizuded/<id>/nested/ tree, so this is an inner session of that "
                            "endpoint; no seed, no bind, no boundary, no brief\n");
  EXPECT_EQ(w.h.kiv_argvs(), std::vector<Argv>{});
  EXPECT_EQ(platform::read_file(w.env_file), std::nullopt);
}

TEST(SessionStart, BadInputTakesTheDegradedPath) {
  {  // no session id: nothing registered, the exports and a refusal brief still go out
    World w;
    w.h.script(core_rules());
    // A numeric source and a null session_id: the log shows empty parentheses for the source, and
    // no bind or idle is attempted.
    const auto result = w.start(util::Json{{"source", 7}, {"session_id", nullptr}});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err,
              LEAD +
                  "SessionStart() bind SKIPPED — the payload carries no session_id; nothing "
                  "registered and no custody proof written\n");
    EXPECT_EQ(
        w.h.kiv_argvs(),
        concat({OPTION_RUNS,
                {get_string("briefs.messaging-no-perch"), get_string("briefs.endpoint-list")}}));
    EXPECT_NE(brief_of(result.out).find("no session_id"), std::string::npos);
    EXPECT_EQ(w.state("state/session/tavo.sid"), std::nullopt);
  }
  {  // an unwritable state folder and an env file in a missing folder
    World w;
    // Only endpoint-info is scripted, and it answers garbage. .kiv-claude is a file, so no state
    // can be written, and the env file's folder does not exist.
    w.h.script(util::Json::array({rule({"api", "endpoint-info"}, "garbage")}));
    w.put(w.h.path(".kiv-claude"), "a file where the state folder belongs");
    w.env_file = w.h.root() + "/missing/env.sh";
    const auto result = w.start(payload("startup"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.err.find(LEAD + "could not persist the session id for tavo — the next "
                                     "/clear|compact rotation will lack its auth proof\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("FAILED export"), std::string::npos) << result.err;
    // The perch is still named from KIV_ENDPOINT_ID. Every string comes back empty, leaving only
    // the separators.
    EXPECT_EQ(brief_of(result.out),
              "<zaru-active-perch id=\"tavo\">\n\n\n\n\n\n</zaru-active-perch>");
  }
}

}  // namespace hook_events_session_start_test
