// `claude-kiv psyche` as the kiv core runs it, against the stand-in `claude`: the probe, the
// turn's command line, standard input, environment and folder, and every way a turn can end.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "claude_code/transcript_location.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "psyche/failure.h"
#include "psyche/turn.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace psyche_psyche_process_test {

using testing_support::ProcessHarness;
using Words = std::vector<std::string>;

// DASH separates the parts of every message line these tests compare byte for byte, so an expected
// line matches the tool's output only when both use exactly these bytes between spaces.
const std::string DASH = " \xe2\x80\x94 ";
// FAIL_TAIL ends every PSYCHE_TURN_FAIL line, the exit-1 outcome. The run keeps custody and leaves
// any retry to the daemon.
const std::string FAIL_TAIL =
    DASH + "exiting nonzero (keep custody); the daemon owns retry/reseed (no internal retry)\n";
// A script rule answering the `claude --help` probe with help text that lists --safe-mode.
// Scripted ahead of the turn rule, it makes the turn carry --safe-mode. Without it, the probe gets
// no output and the turn carries the --settings hook switch instead.
const util::Json SAFE_MODE_HELP = {
    {"tool", "claude"}, {"args", {"--help"}}, {"stdout", "Options:\n  --safe-mode  no hooks\n"}};

// Builds the argv a turn should carry: the head (-p and the session flag), then turn_fixed_args,
// then the isolation words. For example, {"-p","--session-id","S"} with {"--safe-mode"} gives -p
// --session-id S, the ten fixed words, then --safe-mode.
Words argv_of(Words head, const Words& isolation) {
  for (auto& a : psyche::turn_fixed_args()) head.push_back(std::move(a));
  head.insert(head.end(), isolation.begin(), isolation.end());
  return head;
}

// The "-p" prefix makes the rule match turns only, never the --help probe, whose argv does not
// start with -p.
util::Json turn_rule(util::Json fields) {
  fields["tool"] = "claude";
  fields["args"] = {"-p"};
  return fields;
}

// Alive and not a zombie waiting to be reaped.
bool running(std::uint32_t pid) {
  if (platform::is_windows()) {
    for (const auto& row : platform::process_snapshot()) {
      if (row.pid == pid) return true;
    }
    return false;
  }
  // The state letter sits two characters after the last ')'. rfind is used because the command
  // name in parentheses may itself hold a ')'. Z and X mean zombie or dead, and a missing stat
  // file means the process is gone.
  if (const auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat")) {
    const auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z' &&
           (*stat)[close + 2] != 'X';
  }
  return false;
}

class PsycheProcess : public ::testing::Test {
 protected:
  // Each test gets its own harness root. The mind file sits in a nested folder so the turn's
  // working folder, the mind file's parent, can be checked against folder_.
  PsycheProcess()
      : folder_(h_.root() + "/zizuded/corvi/nested/corvi-psyche"),
        mind_(folder_ + "/psyche-context.txt") {
    // A turn starts in this folder only when it exists (see WorkingFolder in turn_test), so it is
    // created up front.
    platform::create_dirs(folder_);
  }

  testing_support::RunResult psyche(const std::string& event, ProcessHarness::Env env = {},
                                    Words extra = {}) {
    Words args = {"psyche", "--id", "corvi-psyche", "--session-id", "S", "--psyche-context-file",
                  mind_};
    args.insert(args.end(), extra.begin(), extra.end());
    // The help probe, too, must not run out of time on a loaded machine (a test may set less).
    env.insert(env.begin(), {"CLAUDE_KIV_INNER_DEADLINE_S", "600"});
    return h_.run(args, event, env);
  }
  // An ASSERT failing here returns from this helper only; the calling test goes on with the
  // failure recorded.
  void mind(const std::string& text) { ASSERT_TRUE(platform::write_file_atomic(mind_, text)); }
  // The turns the stand-in `claude` ran, probes left out.
  std::vector<util::Json> turns() const {
    // The probe is recognised by an argv of exactly ["--help"]. Calls accumulate over a test's
    // runs, so callers index from the first or take the last.
    std::vector<util::Json> out;
    for (const auto& c : h_.calls()) {
      if (c["tool"] == "claude" && c["argv"] != util::Json{"--help"}) out.push_back(c);
    }
    return out;
  }

  ProcessHarness h_;
  std::string folder_;
  std::string mind_;
};

// The first row has a non-blank mind, so it is a first turn: --session-id, and the prompt is the
// mind with trailing blanks cut, a blank line, then the event. The second row's mind is blank, so
// the turn resumes and the prompt is the event alone.
TEST_F(PsycheProcess, FreshAndContinuedTurns) {
  struct Row {
    std::string mind;
    std::string event;
    bool safe_mode;
    Words argv;
    std::string prompt;
  };
  const std::vector<Row> rows = {
      {"# corvi's psyche\n\n", "<pulse/>", true,
       argv_of({"-p", "--session-id", "S"}, {"--safe-mode"}), "# corvi's psyche\n\n<pulse/>"},
      {" \n", "<EVENT type=\"msg\">hi</EVENT>\n", false,
       argv_of({"-p", "--resume", "S"}, {"--settings", "{\"disableAllHooks\":true}"}),
       "<EVENT type=\"msg\">hi</EVENT>\n"},
  };
  for (const auto& row : rows) {
    util::Json rules = util::Json::array({turn_rule({{"stdout", "the psyche speaks\n"}})});
    if (row.safe_mode) rules.insert(rules.begin(), SAFE_MODE_HELP);
    h_.script(rules);
    mind(row.mind);
    const auto r = psyche(
        row.event,
        {{"KIV_ENDPOINT_ID", "corvi"}, {"QUOR_SESSION_ID", "sess-1"}, {"KIV_AGENT_ID", "agent-1"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "the psyche speaks\n");
    EXPECT_EQ(r.err, "");
    const auto calls = turns();
    ASSERT_FALSE(calls.empty());
    const auto& turn = calls.back();
    EXPECT_EQ(turn["argv"].get<Words>(), row.argv);
    EXPECT_EQ(turn["stdin"], row.prompt);
    EXPECT_EQ(turn["env"]["KIV_PSYCHE_TURN"], "1");
    for (const char* gone :
         {"KIV_ENDPOINT_ID", "QUOR_SESSION_ID", "KIV_AGENT_ID", "CLAUDE_CONFIG_DIR"}) {
      EXPECT_EQ(turn["env"][gone], nullptr) << gone;
    }
    // same_path compares the folders as paths, not as strings.
    EXPECT_TRUE(claude_code::same_path(turn["cwd"].get<std::string>(), folder_)) << turn["cwd"];
  }
}

// A blank event gets the ack line, and not even the help probe runs.
TEST_F(PsycheProcess, AckRunsNoClaude) {
  mind("");
  const auto r = psyche(" \n\t");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "<psyche-ack/>\n");
  EXPECT_TRUE(h_.calls().empty());
}

TEST_F(PsycheProcess, AccountRoot) {
  const std::string root = h_.path(".claude-kiv/accounts/alt");
  platform::create_dirs(root);
  mind("# mind");
  // Half made (its init stopped early): the turn runs on the default root, and says why.
  const auto half = psyche("<pulse/>", {}, {"--account", " alt "});
  EXPECT_EQ(half.exit_code, 0) << half.err;
  ASSERT_EQ(turns().size(), 1u);
  EXPECT_EQ(turns()[0]["env"]["CLAUDE_CONFIG_DIR"], nullptr);
  EXPECT_NE(half.err.find("claude-kiv psyche: account root "), std::string::npos) << half.err;
  EXPECT_NE(half.err.find(" lacks its session folders (projects, todos, file-history, "
                          "shell-snapshots, session-env); run `claude-kiv alt init alt` to finish "
                          "it \xe2\x80\x94 using the default config root\n"),
            std::string::npos)
      << half.err;

  for (const char* d : {"projects", "todos", "file-history", "shell-snapshots", "session-env"}) {
    platform::create_dirs(root + "/" + d);
  }
  // With all five folders present, the second turn runs on the account root.
  const auto r = psyche("<pulse/>", {}, {"--account", " alt "});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(turns().size(), 2u);
  EXPECT_TRUE(
      claude_code::same_path(turns()[1]["env"]["CLAUDE_CONFIG_DIR"].get<std::string>(), root));
}

// Every way a turn can fail: its class, exit status and contract line, byte for byte.
TEST_F(PsycheProcess, FailedTurns) {
  const std::string gone = "No conversation found with session ID: S";
  const std::string spend = "You've hit your monthly spend limit";
  const std::string garbage_file = h_.root() + "/garbage.bin";
  // Bytes that are not valid UTF-8, a control byte, a tab and a newline. In the expected tail
  // below, each invalid byte becomes the three-byte replacement sequence, tab and newline become
  // spaces, and \x01 passes through.
  platform::write_file_atomic(garbage_file, "\xff\xfe\x01 gar\tbage\n\xc3");
  struct Row {
    std::string name;
    std::string mind;
    util::Json rule;
    int status;
    std::string err;
  };
  // An empty stream shows as <EMPTY>, and a trailing newline is cut ("boom: auth expired\n"
  // appears as "boom: auth expired").
  const auto detail = [&](const std::string& code, const std::string& err, const std::string& out) {
    return "claude exited exit code: " + code + DASH + "inner stderr tail: " + err + DASH +
           "inner stdout tail: " + out;
  };
  // Status 95 needs the gone signature on stderr on a resumed turn (blank mind); on a fresh turn
  // or on stdout only it is a plain fault, status 1. The spend signature gives 96 even with gone
  // on stderr, so refusal outranks gone.
  const std::vector<Row> rows = {
      {"session gone",
       " ",
       {{"stderr", gone}, {"exit", 1}},
       95,
       "claude-kiv psyche: corvi-psyche: session \"S\" is gone" + DASH +
           detail("1", gone, "<EMPTY>") + "\n"},
      {"gone on a fresh turn",
       "# mind",
       {{"stderr", gone}, {"exit", 1}},
       1,
       "PSYCHE_TURN_FAIL:corvi-psyche: " + detail("1", gone, "<EMPTY>") + FAIL_TAIL},
      {"gone on stdout only",
       " ",
       {{"stdout", gone}, {"exit", 1}},
       1,
       "PSYCHE_TURN_FAIL:corvi-psyche: " + detail("1", "<EMPTY>", gone) + FAIL_TAIL},
      {"refused",
       " ",
       {{"stdout", spend}, {"stderr", gone}, {"exit", 1}},
       96,
       psyche::refusal_line("corvi-psyche", detail("1", gone, spend)) + "\n"},
      {"other fault",
       " ",
       {{"stderr", "boom: auth expired\n"}, {"exit", 3}},
       1,
       "PSYCHE_TURN_FAIL:corvi-psyche: " + detail("3", "boom: auth expired", "<EMPTY>") +
           FAIL_TAIL},
      // The inner run's own 95 and 96 mean nothing: only the signatures classify.
      {"inner 95",
       " ",
       {{"exit", 95}},
       1,
       "PSYCHE_TURN_FAIL:corvi-psyche: " + detail("95", "<EMPTY>", "<EMPTY>") + FAIL_TAIL},
      {"inner 96",
       "# mind",
       {{"exit", 96}},
       1,
       "PSYCHE_TURN_FAIL:corvi-psyche: " + detail("96", "<EMPTY>", "<EMPTY>") + FAIL_TAIL},
      {"garbage",
       " ",
       {{"stdout_file", garbage_file}, {"exit", 2}},
       1,
       "PSYCHE_TURN_FAIL:corvi-psyche: " +
           detail("2", "<EMPTY>", "\xef\xbf\xbd\xef\xbf\xbd\x01 gar bage \xef\xbf\xbd") +
           FAIL_TAIL},
  };
  for (const auto& row : rows) {
    // Each row replaces the script with a single turn rule, so the probe finds no --safe-mode.
    h_.script(util::Json::array({turn_rule(row.rule)}));
    mind(row.mind);
    const auto r = psyche("<pulse/>");
    EXPECT_EQ(r.exit_code, row.status) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    // A failed turn passes nothing on stdout.
    EXPECT_EQ(r.out, "") << row.name;
  }
}

// A turn that exits 0 is the psyche's answer, whatever it printed.
TEST_F(PsycheProcess, AnswerPassedThrough) {
  const std::string garbage_file = h_.root() + "/garbage.bin";
  // The explicit length keeps the NUL byte, which a C string would cut.
  platform::write_file_atomic(garbage_file, std::string("\xff\x00 said", 7));
  for (const auto& [rule, out] : std::vector<std::pair<util::Json, std::string>>{
           {turn_rule({}), ""},
           {turn_rule({{"stdout_file", garbage_file}}), std::string("\xff\x00 said", 7)}}) {
    h_.script(util::Json::array({rule}));
    mind("# mind");
    const auto r = psyche("<pulse/>");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, out);
  }
}

TEST_F(PsycheProcess, MindFileProblems) {
  struct Row {
    std::optional<std::string> content;  // absent: no file
    std::string problem;
  };
  const std::vector<Row> rows = {
      {std::nullopt, "cannot read the mind file " + util::quote(mind_)},
      {std::string("\x00\xff\xfe\x01", 4),
       "the mind file " + util::quote(mind_) + " is not UTF-8 text"},
  };
  for (const auto& row : rows) {
    // Removed first so the missing-file row finds no file left by a previous row.
    platform::remove_file(mind_);
    if (row.content) mind(*row.content);
    const auto r = psyche("<pulse/>");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "PSYCHE_TURN_FAIL:corvi-psyche: " + row.problem + DASH + "no turn was run" +
                         FAIL_TAIL);
  }
  // A bad mind file stops the run before the help probe as well.
  EXPECT_TRUE(h_.calls().empty());

  // An empty mind continues the session; a 50 MB one reaches the turn whole.
  mind("");
  EXPECT_EQ(psyche("<pulse/>").exit_code, 0);
  ASSERT_EQ(turns().size(), 1u);
  // An empty mind is not a first turn, so argv[1] is --resume.
  EXPECT_EQ(turns()[0]["argv"][1], "--resume");
  std::string big;
  big.reserve(50u * 1024 * 1024 + 64);
  while (big.size() < 50u * 1024 * 1024) big += "a line of a very large mind\n";
  mind(big);
  EXPECT_EQ(psyche("<pulse/>", {{"STANDIN_NO_STDIN", "1"}}).exit_code, 0);
  const auto calls = turns();
  ASSERT_EQ(calls.size(), 2u);
  // The mind's final newline is cut (-1), the blank-line joiner adds 2, and "<pulse/>" adds 8.
  EXPECT_EQ(calls[1]["stdin_bytes"], big.size() - 1 + 2 + 8);
}

TEST_F(PsycheProcess, ClaudeMissingOrArgumentsBad) {
  const std::string empty = h_.root() + "/empty";
  platform::create_dirs(empty);
  mind("# mind");
  // A PATH holding only an empty folder leaves claude unfindable; the message names the Windows
  // extensions searched.
  const auto r = psyche("<pulse/>", {{"PATH", empty}});
  EXPECT_EQ(r.exit_code, 1);
  const std::string missing = platform::is_windows()
                                  ? "cannot find claude.exe, .cmd or .bat on PATH"
                                  : "cannot find claude on PATH";
  EXPECT_EQ(r.err,
            "PSYCHE_TURN_FAIL:corvi-psyche: claude could not be started: " + missing + FAIL_TAIL);

  // Called without the fixture helper, so the context-file flag is missing. That is a usage error,
  // exit 2, with no contract line and no claude call.
  const auto bad = h_.run({"psyche", "--id", "corvi-psyche", "--session-id", "S"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "claude-kiv psyche: missing --psyche-context-file\n");
  EXPECT_TRUE(h_.calls().empty());
}

// A turn that hangs or dies: ended at the deadline with everything it started, reported as a
// fault that keeps custody. `claude` here is a wrapper (a shell script, a .cmd on Windows) that
// runs the stand-in as its own child, as the npm install does.
TEST_F(PsycheProcess, HungOrKilledTurn) {
  const std::string wrapper_dir = h_.root() + "/wrapper";
  platform::create_dirs(wrapper_dir);
  const std::string standin =
      testing_support::build_dir() + "/standin-bin/claude" + testing_support::exe_suffix();
  if (platform::is_windows()) {
    platform::write_file_atomic(wrapper_dir + "/claude.cmd", "@\"" + standin + "\" %*\r\n");
  } else {
    platform::write_file_atomic(wrapper_dir + "/claude", "#!/bin/sh\n\"" + standin + "\" \"$@\"\n");
    // Made executable so the PATH lookup can run it; the result of chmod is not checked.
    platform::ProcessSpec chmod;
    chmod.program = "/bin/chmod";
    chmod.args = {"+x", wrapper_dir + "/claude"};
    platform::run_process(chmod);
  }
  mind("# mind");
  // The turn sleeps 60 s, far past the 3 s deadline, so only the deadline can end it.
  h_.script(util::Json::array({turn_rule({{"sleep_ms", 60000}})}));
  const auto start = platform::now_ms();
  const auto r = psyche("<pulse/>", {{"PATH", wrapper_dir}, {"CLAUDE_KIV_INNER_DEADLINE_S", "3"}});
  // Ending well under 30 s shows the deadline, not the 60 s sleep, ended the run.
  EXPECT_LT(platform::now_ms() - start, 30000u);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "PSYCHE_TURN_FAIL:corvi-psyche: claude did not finish within 3 s and was "
            "ended" +
                DASH + "inner stderr tail: <EMPTY>" + DASH + "inner stdout tail: <EMPTY>" +
                FAIL_TAIL);
  // The isolation settings reached the stand-in through the wrapper unchanged.
  ASSERT_EQ(turns().size(), 1u);
  EXPECT_EQ(turns()[0]["argv"].get<Words>(),
            argv_of({"-p", "--session-id", "S"}, {"--settings", "{\"disableAllHooks\":true}"}));
  const auto pid = turns()[0]["pid"].get<std::uint32_t>();
  const auto until = platform::now_ms() + 30000;
  while (running(pid) && platform::now_ms() < until) platform::sleep_ms(50);
  EXPECT_FALSE(running(pid)) << "the stand-in behind the wrapper still runs";

  // This run has no wrapper on PATH. An abort's exit code text differs by platform, so only the
  // line's start is checked.
  h_.script(util::Json::array({turn_rule({{"abort", true}})}));
  const auto killed = psyche("<pulse/>");
  EXPECT_EQ(killed.exit_code, 1);
  EXPECT_TRUE(
      util::starts_with(killed.err, "PSYCHE_TURN_FAIL:corvi-psyche: claude exited exit code: "))
      << killed.err;
}

// A deadline setting outside 1 s to a day is refused with one line and the default holds: the
// turn (which takes a moment here) runs to its end instead of being ended at once.
TEST_F(PsycheProcess, ADeadlineSettingOutOfBoundsIsRefusedWithOneLine) {
  struct Row {
    std::string value;
    bool refused;
  };
  // Refused values: too large, 2^64 (overflow), one over a day, zero after trimming, and not a
  // number. " 86400\t" is trimmed and accepted at the upper bound, and an empty value is taken
  // silently.
  const std::vector<Row> rows = {
      {"9300000000", true}, {"18446744073709551616", true},
      {"86401", true},      {" 0 ", true},
      {"soon", true},       {" 86400\t", false},
      {"", false},
  };
  mind("# mind");
  h_.script(util::Json::array(
      {SAFE_MODE_HELP, turn_rule({{"sleep_ms", 500}, {"stdout", "the psyche speaks\n"}})}));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    const auto r = psyche("<pulse/>", {{"CLAUDE_KIV_INNER_DEADLINE_S", row.value}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "the psyche speaks\n");
    EXPECT_EQ(r.err, row.refused ? "claude-kiv psyche: CLAUDE_KIV_INNER_DEADLINE_S " +
                                       util::quote(row.value) +
                                       " is not a whole number of seconds from 1 to 86400" + DASH +
                                       "the default of 600 s holds\n"
                                 : "");
  }
}

// The core ending a psyche run that waits on its turn ends the turn with it.
TEST_F(PsycheProcess, EndedPsycheEndsItsTurn) {
  mind("# mind");
  h_.script(util::Json::array({turn_rule({{"sleep_ms", 60000}})}));
  testing_support::RunResult r;
  // The psyche run goes on a thread so the test can find and end its process while it waits on the
  // turn.
  std::thread run([&] { r = psyche("<pulse/>"); });
  std::optional<std::uint32_t> standin;
  // Until the turn has started: on a loaded machine the probe and the start take a while.
  for (const auto until = platform::now_ms() + 300000; !standin && platform::now_ms() < until;) {
    platform::sleep_ms(50);
    if (const auto calls = turns(); !calls.empty()) standin = calls[0]["pid"].get<std::uint32_t>();
  }
  if (!standin) {
    // Joined before FAIL so the thread is never destroyed while still joinable, which would call
    // std::terminate.
    run.join();
    FAIL() << "the turn never started";
  }
  std::optional<std::uint32_t> psyche_pid;
  for (const auto& row : platform::process_snapshot()) {
    if (row.pid == *standin) psyche_pid = row.parent_pid;
  }
  ASSERT_TRUE(psyche_pid.has_value());
  platform::ProcessSpec end;
  end.program = platform::is_windows() ? "taskkill" : "kill";
  end.args = platform::is_windows() ? Words{"/F", "/PID", std::to_string(*psyche_pid)}
                                    : Words{"-TERM", std::to_string(*psyche_pid)};
  const auto ended = platform::run_process(end);
  // The thread's run returns once the psyche process ends. The joins come before any ASSERT so the
  // thread is always joined.
  run.join();
  ASSERT_TRUE(ended.started) << ended.start_error;
  const auto until = platform::now_ms() + 30000;
  while (running(*standin) && platform::now_ms() < until) platform::sleep_ms(50);
  EXPECT_FALSE(running(*standin)) << "the turn outlived its psyche run";
}

}  // namespace psyche_psyche_process_test
