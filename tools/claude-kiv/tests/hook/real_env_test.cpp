/*
 * Exercises the real hook environment against the file system and a scripted kiv program on PATH,
 * which logs each call as one JSON line and answers by rule. The tests cover core runs (errors,
 * stdin, child environment, deadline) and state records that read blank as absent. They also cover
 * offset and span reads, shell export lines, and the trace log with its escaping, line cap and
 * one-generation roll. Further tests show that planted links are not followed, and cover prior
 * spill listing, per-invocation caching of core strings, and process facts. Variables that matter
 * are set in env_ before RealHookEnv is built.
 */
#include "hook/real_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "hook/base/adapter_option.h"
#include "hook/base/core_run.h"
#include "hook/base/trace.h"
#include "hook/context/export_line.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/temp_home.h"
#include "util/text.h"

namespace hook_real_env_test {

// The env_, root_ and home_ members used throughout come from TempHomeTest.
class RealEnv : public testing_support::TempHomeTest {
 protected:
  void SetUp() override {
    // Only the scripted program's directory is on PATH, so every kiv run reaches it.
    env_.set("PATH", testing_support::build_dir() + "/standin-bin");
    env_.set("STANDIN_LOG", root_ + "/standin.log");
    env_.set("STANDIN_SCRIPT", root_ + "/script.json");
    // Unset, so export_env has no file unless a test sets one; the trace-log test depends on this.
    env_.set("CLAUDE_ENV_FILE", std::nullopt);
  }
  void script(const util::Json& rules) {
    // The rules are wrapped as {"rules": [...]} and written atomically, so a run does not see a
    // partial script.
    platform::write_file_atomic(root_ + "/script.json",
                                util::dump_compact(util::Json{{"rules", rules}}));
  }
  util::Json last_call() {
    const auto log = platform::read_file(root_ + "/standin.log").value_or("");
    // The backward search starts at the second-to-last byte so the last entry's own newline is
    // skipped. For example, "a\nb\n" finds the newline at 1 and parses "b\n". With no newline, the
    // whole log is parsed; an empty log parses to an empty Json.
    const auto start = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
    return util::parse_json(log.substr(start == std::string::npos ? 0 : start + 1))
        .value_or(util::Json());
  }
  std::string park(const std::string& name, const std::string& body) {
    // The park directory of endpoint tavo under the home, created before the file is written.
    const std::string dir = home_ + "/.kiv-claude/msgpark/tavo";
    platform::create_dirs(dir);
    platform::write_file_atomic(dir + "/" + name, body);
    return dir + "/" + name;
  }
};

TEST_F(RealEnv, CheckedRunsAnswerOutputOrTheCoreError) {
  // Three rules: bind fails with CRLF-ended stderr and exit 3, boundary fails silently with exit
  // 4, and whoami answers JSON.
  script({{{"args", {"api", "bind"}}, {"stderr", "AUTH_REFUSED: stale session\r\n"}, {"exit", 3}},
          {{"args", {"api", "boundary"}}, {"exit", 4}},
          {{"args", {"whoami"}}, {"stdout", "{\"id\":\"tavo\"}\n"}}});
  hook::RealHookEnv env;
  const auto refused = hook::checked_out(env.run_core({.args = {"api", "bind", "tavo"}}));
  ASSERT_FALSE(refused.ok());
  // checked_out drops the trailing CR LF to form the error, while the raw err keeps it, as the
  // check below shows.
  EXPECT_EQ(refused.error(), "AUTH_REFUSED: stale session");
  const auto silent = hook::checked_out(env.run_core({.args = {"api", "boundary"}}));
  ASSERT_FALSE(silent.ok());
  // With empty stderr, the error falls back to naming the exit status.
  EXPECT_EQ(silent.error(), "kiv exited with status 4");
  // The extra --json argument still matches the whoami rule, as the bind call with tavo matches
  // the bind rule.
  const auto ok = hook::checked_out(env.run_core({.args = {"whoami", "--json"}}));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "{\"id\":\"tavo\"}\n");
  // A failing run still answers its (empty) output; a run that cannot start answers absent.
  EXPECT_EQ(hook::out_if_started(env.run_core({.args = {"api", "boundary"}})), "");
  EXPECT_EQ(env.run_core({.args = {"api", "bind"}}).err, "AUTH_REFUSED: stale session\r\n");

  // PATH now names a directory without kiv, so runs cannot start: out_if_started gives nullopt and
  // checked_out names PATH.
  env_.set("PATH", root_ + "/empty");
  EXPECT_EQ(hook::out_if_started(env.run_core({.args = {"whoami"}})), std::nullopt);
  const auto missing = hook::checked_out(env.run_core({.args = {"whoami"}}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "kiv was not found on PATH");
}

TEST_F(RealEnv, RunsPassStdinAndShapeTheChildEnvironment) {
  env_.set("KIV_ENDPOINT_ID", "ambient");
  env_.set("KIV_AGENT_ID", "agent");
  hook::RealHookEnv env;
  // A megabyte each way, far past any pipe buffer, must not deadlock the pipes.
  const std::string big(1024 * 1024, 'x');
  script({{{"args", {"echo"}}, {"stdout", big}, {"stderr", big}}});
  const auto out =
      hook::out_if_started(env.run_core({.args = {"echo"},
                                         .stdin_text = big,
                                         .env_set = {{"QUOR_SESSION_ID", "s-1"}},
                                         .env_remove = {"KIV_ENDPOINT_ID", "KIV_AGENT_ID"}}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), big.size());
  const util::Json call = last_call();
  EXPECT_EQ(call["argv"], util::Json({"echo"}));
  EXPECT_EQ(call["stdin"].get<std::string>().size(), big.size());
  EXPECT_EQ(call["env"]["QUOR_SESSION_ID"], "s-1");
  // A removed variable shows up as null in the logged environment.
  EXPECT_TRUE(call["env"]["KIV_ENDPOINT_ID"].is_null());
  EXPECT_TRUE(call["env"]["KIV_AGENT_ID"].is_null());
  // Without removal the variables are inherited.
  env.run_core({.args = {"plain"}});
  EXPECT_EQ(last_call()["env"]["KIV_ENDPOINT_ID"], "ambient");
  // A run without stdin_text gives the child an empty stdin.
  EXPECT_EQ(last_call()["stdin"], "");
}

TEST_F(RealEnv, TheCoreDeadlineCanBeSetInSecondsAndItsLineSaysWhich) {
  // The scripted echo sleeps 60 seconds, far past the 1-second deadline.
  script({{{"args", {"echo"}}, {"sleep_ms", 60000}}});
  // Spaces around the value still parse as 1 second.
  env_.set(std::string(hook::CORE_DEADLINE_VAR), " 1 ");
  hook::RealHookEnv env;
  const auto reply = env.run_core({.args = {"echo"}});
  // A timeout counts as not started, and start_error names the command and the deadline in
  // seconds.
  EXPECT_FALSE(reply.started);
  EXPECT_EQ(reply.start_error, "kiv echo did not answer within 1 s");
}

TEST_F(RealEnv, StateRecordsReadBlankAsAbsent) {
  hook::RealHookEnv env;
  EXPECT_EQ(env.read_state("state/session/tavo.sid"), std::nullopt);
  ASSERT_TRUE(env.write_state("state/session/tavo.sid", "sid-1"));
  EXPECT_EQ(env.read_state("state/session/tavo.sid"), "sid-1");
  EXPECT_EQ(platform::read_file(home_ + "/.kiv-claude/state/session/tavo.sid"), "sid-1");
  // A record holding only a newline reads as absent, as does an empty one; any other content comes
  // back exactly as written.
  ASSERT_TRUE(env.write_state("state/session/tavo.sid", "\n"));
  EXPECT_EQ(env.read_state("state/session/tavo.sid"), std::nullopt);
  ASSERT_TRUE(env.write_state("state/session/tavo.sid", " v1 x \n"));
  EXPECT_EQ(env.read_state("state/session/tavo.sid"), " v1 x \n");  // untrimmed
  ASSERT_TRUE(env.write_state("state/session/tavo.sid", ""));
  EXPECT_EQ(env.read_state("state/session/tavo.sid"), std::nullopt);
}

TEST_F(RealEnv, ReadFromRestartsAfterTruncation) {
  const std::string path = root_ + "/t.jsonl";
  platform::write_file_atomic(path, "hello world");
  hook::RealHookEnv env;
  // Rows are offset, expected bytes and expected start. Offset 99 lies past the 11-byte file and
  // is taken as truncation, so the read restarts at 0 and returns the whole text.
  const std::vector<std::tuple<std::uint64_t, std::string, std::uint64_t>> rows = {
      {0, "hello world", 0}, {6, "world", 6}, {11, "", 11}, {99, "hello world", 0}};
  for (const auto& [offset, text, start] : rows) {
    const auto r = env.read_from(path, offset);
    ASSERT_TRUE(r) << offset;
    EXPECT_EQ(r->bytes, text) << offset;
    EXPECT_EQ(r->start, start) << offset;
  }
  // A missing file gives nullopt for both read_from and file_stamp.
  EXPECT_EQ(env.read_from(root_ + "/missing", 0), std::nullopt);
  EXPECT_EQ(env.file_stamp(root_ + "/missing"), std::nullopt);
  const auto stamp = env.file_stamp(path);
  // Rewriting with a longer text changes the stamp.
  platform::write_file_atomic(path, "hello world, longer");
  EXPECT_NE(env.file_stamp(path), stamp);
}

TEST_F(RealEnv, ReadSpanTakesAtMostWhatItIsAskedFor) {
  const std::string path = root_ + "/t.jsonl";
  platform::write_file_atomic(path, "hello world");
  hook::RealHookEnv env;
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> rows = {
      {0, 0, ""}, {0, 5, "hello"}, {6, 100, "world"}, {11, 5, ""}, {99, 5, ""}};
  for (const auto& [offset, most, text] : rows) {
    const auto r = env.read_span(path, offset, most);
    ASSERT_TRUE(r) << offset;
    EXPECT_EQ(r->bytes, text) << offset;
    EXPECT_EQ(r->length, 11u) << offset;
  }
  EXPECT_FALSE(env.read_span(root_ + "/missing", 0, 5).has_value());
  // A directory fails like a missing file.
  EXPECT_FALSE(env.read_span(root_, 0, 5).has_value());
}

TEST_F(RealEnv, ExportLinesAreSafeForTheShell) {
  // Values made only of letters, digits and - _ . / : @ + , pass unchanged. Anything else is
  // single-quoted, an embedded quote becomes '\'' and an empty value becomes ''.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"export KIV_HOST_PID=4242", "export KIV_HOST_PID=4242"},
      {"export A=a-b_c.d/e:f@g+h,i", "export A=a-b_c.d/e:f@g+h,i"},
      {"export A=x y", "export A='x y'"},
      {"export A=$(rm -rf ~)", "export A='$(rm -rf ~)'"},
      {"export A=it's", "export A='it'\\''s'"},
      {"export A=", "export A=''"},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(hook::shell_export_line(line), want) << line;

  const std::string file = root_ + "/env.sh";
  env_.set("CLAUDE_ENV_FILE", file);
  hook::RealHookEnv env;
  env.export_env("export QUOR_SESSION_ID=s-1");
  // Each export is appended on its own line, quoted as above.
  env.export_env("export ZARU_ADAPTER_OPTION=a b");
  EXPECT_EQ(platform::read_file(file),
            "export QUOR_SESSION_ID=s-1\nexport ZARU_ADAPTER_OPTION='a b'\n");
}

TEST_F(RealEnv, LogWritesOneLinePerCallToTheTraceLog) {
  hook::RealHookEnv env;
  env.log("claude-kiv hook: FAILED bind — \"refused\nsecond line\"\x1b");
  // The first dropped export logs one line naming CLAUDE_ENV_FILE; the second drops silently,
  // giving two lines in all.
  env.export_env("export X=1");  // no CLAUDE_ENV_FILE: logged and dropped
  env.export_env("export Y=2");  // dropped too, without another line
  const auto text = platform::read_file(home_ + "/.kiv-claude/hook-trace.log");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
  EXPECT_NE(text->find("refused\\nsecond line\"\\u{1b}\n"), std::string::npos) << *text;
  EXPECT_NE(text->find("CLAUDE_ENV_FILE"), std::string::npos);
}

TEST_F(RealEnv, TraceLogKeepsOnePreviousGeneration) {
  const std::string log = root_ + "/hook-trace.log";
  const std::string rolled = log + ".1";
  // Under the cap and at the cap: left alone.
  platform::write_file_atomic(log, std::string(100, 'a'));
  // Rolling happens only above the cap: 100 bytes at a cap of 100 stays.
  hook::roll_trace_file(log, 100);
  EXPECT_EQ(platform::file_size(log), 100u);
  EXPECT_FALSE(platform::exists(rolled));
  // Over the cap: moved whole to ".1", the live file is gone.
  platform::write_file_atomic(log, std::string(200, 'b'));
  hook::roll_trace_file(log, 100);
  EXPECT_FALSE(platform::exists(log));
  EXPECT_EQ(platform::read_file(rolled), std::string(200, 'b'));
  // The next roll replaces the old generation.
  platform::write_file_atomic(log, std::string(150, 'c'));
  hook::roll_trace_file(log, 100);
  EXPECT_EQ(platform::read_file(rolled), std::string(150, 'c'));
  // No file: nothing happens.
  hook::roll_trace_file(root_ + "/missing.log", 1);
  EXPECT_FALSE(platform::exists(root_ + "/missing.log.1"));
}

// Hooks rolling at once never put a short log over the full previous generation.
TEST_F(RealEnv, ConcurrentRollsKeepAFullPreviousGeneration) {
  const std::string log = root_ + "/hook-trace.log";
  std::vector<std::thread> writers;
  // Six threads each roll at a cap of 200 and append a 40-byte line, 300 times over.
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&log] {
      for (int k = 0; k < 300; ++k) {
        hook::roll_trace_file(log, 200);
        platform::append_file(log, std::string(39, 'x') + "\n", true);
      }
    });
  }
  for (auto& w : writers) w.join();
  // The kept generation is larger than the cap, so the file moved last had grown past it.
  EXPECT_GT(platform::file_size(log + ".1").value_or(0), 200u);
  for (const auto& name : platform::list_dir(root_)) {
    // No temporary .roll- file is left behind by any of the racing rolls.
    EXPECT_EQ(name.find(".roll-"), std::string::npos) << name;
  }
}

// The previous generation's name cannot be taken: the history goes rather than the live log
// growing without end, and the log says so.
TEST_F(RealEnv, ATraceRollThatCannotCompleteDropsTheHistoryWithOneLine) {
  const std::string log = home_ + "/.kiv-claude/hook-trace.log";
  // A non-empty directory at the .1 name blocks the move.
  platform::create_dirs(log + ".1/in-the-way");
  // One byte over TRACE_LOG_CAP, so the first log call tries to roll.
  platform::write_file_atomic(log, std::string(hook::TRACE_LOG_CAP + 1, 'a'));
  hook::RealHookEnv env;
  env.log("claude-kiv hook: one");
  env.log("claude-kiv hook: two");
  // The old content is gone and the drop notice is written once; the second call makes no further
  // roll attempt.
  EXPECT_EQ(platform::read_file(log),
            "claude-kiv hook: the trace log could not be rolled to " + log +
                ".1 — its history was dropped\nclaude-kiv hook: one\nclaude-kiv hook: two\n");
  EXPECT_TRUE(platform::is_dir(log + ".1"));
  for (const auto& name : platform::list_dir(home_ + "/.kiv-claude")) {
    EXPECT_EQ(name.find(".roll-"), std::string::npos) << name;
  }
}

// Links planted in place of the trace log or a park's drain lock name other files: they are
// refused, never followed.
TEST_F(RealEnv, LinksInPlaceOfTheTraceLogOrTheDrainLockAreNotFollowed) {
  // The Windows build runs under wine.
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "wine has no symbolic links";
  const std::string victim = root_ + "/victim";
  platform::write_file_atomic(victim, "precious");
  platform::create_dirs(home_ + "/.kiv-claude");
  std::error_code failed;
  std::filesystem::create_symlink(victim, home_ + "/.kiv-claude/hook-trace.log", failed);
  if (failed) GTEST_SKIP() << "no symbolic links here";
  const std::string park_dir = home_ + "/.kiv-claude/msgpark/tavo";
  park("0001.park", "parked");
  // The drain lock is planted as a link to a file that does not exist yet; following it would
  // create that file.
  std::filesystem::create_symlink(root_ + "/created", park_dir + "/drain.lock", failed);
  ASSERT_FALSE(failed);
  hook::RealHookEnv env;
  env.log("claude-kiv hook: a line");
  EXPECT_EQ(platform::read_file(victim), "precious");
  // The drain still delivers the parked body despite the planted lock link.
  EXPECT_EQ(env.drain_park("tavo"), std::vector<std::string>{"parked"});
  env.release_park("tavo");
  // Releasing the park did not create the link's target.
  EXPECT_FALSE(platform::exists(root_ + "/created"));
}

// A line torn by an earlier writer (a full disk) does not take the next export in.
TEST_F(RealEnv, AnExportAfterATornLineStartsOnALineOfItsOwn) {
  const std::string file = root_ + "/env.sh";
  // The file ends mid-line, without a newline.
  platform::write_file_atomic(file, "export QUOR_SESSION_");
  env_.set("CLAUDE_ENV_FILE", file);
  hook::RealHookEnv env;
  env.export_env("export KIV_HOST_PID=42");
  env.export_env("export KIV_ADAPTER=claude-kiv");
  EXPECT_EQ(platform::read_file(file),
            "export QUOR_SESSION_\nexport KIV_HOST_PID=42\nexport KIV_ADAPTER=claude-kiv\n");
}

TEST_F(RealEnv, LogLinesAreCutAtTheCap) {
  const std::string line = hook::escape_log_line(std::string(10000, 'a') + "\n");
  // The line keeps LOG_LINE_CAP bytes, then states how many bytes were cut.
  EXPECT_EQ(line, std::string(hook::LOG_LINE_CAP, 'a') + " [cut 5906 bytes]");
  EXPECT_EQ(hook::escape_log_line("short\x1b"), "short\\u{1b}");
}

TEST_F(RealEnv, PriorSpillsAreTheSessionsFinishedFilesOldestFirst) {
  const std::string dir = home_ + "/.claude";
  platform::create_dirs(dir);
  // Spill names have the form zaru-drain-<session>-<n>-<m>.txt; a .tmp file, another session's
  // file and an unrelated name sit among them.
  for (const char* name :
       {"zaru-drain-s-1-900-7.txt", "zaru-drain-s-1-1000-3.txt", "zaru-drain-s-1-80-9.txt",
        "zaru-drain-s-1-2000-5.txt", "zaru-drain-s-1-950-1.txt.tmp77", "zaru-drain-s-2-1-1.txt",
        "notes.txt"}) {
    platform::write_file_atomic(dir + "/" + name, "x");
  }
  hook::RealHookEnv env;
  // Named for the agent in the system's own style.
  const auto in_dir = [&](const std::string& name) { return platform::join_path(dir, name); };
  const std::vector<std::string> want = {in_dir("zaru-drain-s-1-80-9.txt"),
                                         in_dir("zaru-drain-s-1-900-7.txt"),
                                         in_dir("zaru-drain-s-1-1000-3.txt")};
  // Given the 2000 spill, the result lists the other finished spills of session s-1 in numeric
  // order 80, 900, 1000, not text order. The given file, the .tmp file and s-2 are left out.
  EXPECT_EQ(env.prior_spills(dir + "/zaru-drain-s-1-2000-5.txt"), want);
  // A name not in the spill form gives nothing.
  EXPECT_TRUE(env.prior_spills(dir + "/notes.txt").empty());
}

TEST_F(RealEnv, TheOptionAndEachCoreStringCostOneRunPerInvocation) {
  // endpoint-info supplies the adapter option. get-string has rules for hook_cmd and session_color
  // only, so briefs.identity has no rule and answers empty.
  script({{{"args", {"api", "endpoint-info"}}, {"stdout", R"({"adapter":"claude-kiv:ccs"})"}},
          {{"args", {"adapter", "get-string", "claude-kiv:ccs", "hook_cmd"}}, {"stdout", "x"}},
          {{"args", {"adapter", "get-string", "claude-kiv:ccs", "session_color"}},
           {"stdout", "teal\n"}}});
  hook::RealHookEnv env;
  // Two rounds of the same queries; the call count below shows how many runs the rounds cost.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(hook::core_string(env, "session_color"), "teal\n");
    EXPECT_EQ(hook::core_string(env, "briefs.identity"), "");
    EXPECT_EQ(hook::adapter_option(env), "claude-kiv:ccs");
  }
  const auto log = platform::read_file(root_ + "/standin.log").value_or("");
  // Four logged calls over both rounds.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
}

TEST_F(RealEnv, ProcessFacts) {
  hook::RealHookEnv env;
  EXPECT_EQ(env.home(), home_);
  EXPECT_LT(env.context_cap(), 2000u);
  EXPECT_EQ(env.pid(), platform::self_pid());
  const auto parent = platform::parent_pid();
  ASSERT_TRUE(parent);
  EXPECT_EQ(env.host_pid(), std::to_string(*parent));
  // A non-numeric pid is not alive.
  EXPECT_FALSE(env.pid_alive("not-a-pid"));
  EXPECT_FALSE(env.pid_alive(std::to_string(platform::self_pid())));  // not a claude process
  // Nothing is cached until cache_option is called.
  EXPECT_EQ(env.cached_option(), std::nullopt);
  env.cache_option("zaru");
  EXPECT_EQ(env.cached_option(), "zaru");
}

}  // namespace hook_real_env_test
