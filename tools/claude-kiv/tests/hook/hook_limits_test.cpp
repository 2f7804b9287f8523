// The hook as a real process against what a hostile or broken world hands it: a core that never
// answers and leaves its children running, a core that writes without end, a payload without
// end, and special files where Claude Code names regular ones.
#include <gtest/gtest.h>

#include "hook/core_run.h"
#include "hook/payload.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using testing_support::ProcessHarness;
using testing_support::rule;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string LEAD = "claude-kiv hook: ";

std::string start_payload() {
  return util::dump_compact(util::Json{{"session_id", SID},
                                       {"source", "startup"},
                                       {"cwd", "/work/p"},
                                       {"transcript_path", ""},
                                       {"hook_event_name", "SessionStart"}});
}

bool on_windows() { return testing_support::exe_suffix() == ".exe"; }

std::size_t running(const std::string& exe_prefix) {
  std::size_t n = 0;
  for (const auto& row : platform::process_snapshot()) {
    if (util::starts_with(row.exe_name, exe_prefix)) ++n;
  }
  return n;
}

// Runs the hook with a time limit, so a hook that blocks fails the test instead of hanging it.
platform::ProcessResult run_bounded(platform::ProcessSpec spec) {
  spec.timeout_ms = 30000;
  return platform::run_process(spec);
}

void make_fifo(const std::string& path) {
  platform::ProcessSpec mk;
  mk.program = "mkfifo";
  mk.args = {path};
  ASSERT_EQ(platform::run_process(mk).exit_code, 0) << path;
}

TEST(HookLimits, ACoreRunPastTheDeadlineEndsWithAllItStartedAndSaysWhichCommand) {
  ProcessHarness h;
  // The core is a wrapper whose real program (a copy under a name of its own) stays behind.
  const std::string bin = h.root() + "/bin";
  const std::string orphan = "kiv-orphan-" + std::to_string(platform::self_pid());
  platform::create_dirs(bin);
  ASSERT_FALSE(platform::copy_file_new(testing_support::build_dir() + "/standin-bin/kiv" +
                                           testing_support::exe_suffix(),
                                       bin + "/" + orphan + testing_support::exe_suffix())
                   .error());
  h.script(
      util::Json::array({{{"args", {"api", "seed"}}, {"spawn", {orphan}}, {"sleep_ms", 60000}}}));
  const std::string path =
      testing_support::build_dir() + "/standin-bin" + platform::path_list_separator() + bin;
  const auto result = h.run({"hook", "SessionStart"}, start_payload(), {{"PATH", path}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find(LEAD + "kiv api seed did not answer within 10 s\n"), std::string::npos)
      << result.err;
  const auto until = platform::now_ms() + 3000;
  while (running(orphan) > 0 && platform::now_ms() < until) platform::sleep_ms(50);
  EXPECT_EQ(running(orphan), 0u) << "the core's own child outlived the deadline";
}

TEST(HookLimits, ACoreThatWritesWithoutEndIsEndedAtTheCapAndCountsAsFailed) {
  ProcessHarness h;
  h.script(util::Json::array({{{"args", {"api", "seed"}}, {"endless", true}}}));
  const auto started = platform::now_ms();
  const auto result = h.run({"hook", "SessionStart"}, start_payload());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_LT(platform::now_ms() - started, hook::CORE_DEADLINE_MS);
  EXPECT_NE(result.err.find(LEAD + "kiv api seed answered more than " +
                            std::to_string(hook::CORE_ANSWER_CAP) + " bytes; it was ended\n"),
            std::string::npos)
      << result.err.substr(0, 2000);
}

TEST(HookLimits, APayloadPastItsCapTakesTheDegradedPathWithOneLine) {
  ProcessHarness h;
  const std::string line = LEAD + "payload of Notification is longer than " +
                           std::to_string(hook::PAYLOAD_CAP) +
                           " bytes — read as an empty payload\n";
  const auto big = h.run({"hook", "Notification"}, std::string(hook::PAYLOAD_CAP + 1, ' '));
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_EQ(big.err, line);
  // At the cap it is still read: an empty object padded with blanks to that length.
  const auto at = h.run({"hook", "Notification"}, "{}" + std::string(hook::PAYLOAD_CAP - 2, ' '));
  EXPECT_EQ(at.exit_code, 0);
  EXPECT_EQ(at.err, "");
  if (on_windows()) return;
  // An input without end.
  auto spec = h.spec({});
  spec.args = {"-c", "exec \"$0\" hook Notification </dev/zero", spec.program};
  spec.program = "sh";
  const auto endless = run_bounded(spec);
  EXPECT_FALSE(endless.timed_out);
  EXPECT_EQ(endless.exit_code, 0);
  EXPECT_EQ(endless.err, line);
}

TEST(HookLimits, SpecialFilesInPlaceOfTheEnvFileOrTheTranscriptDoNotBlock) {
  if (on_windows()) GTEST_SKIP() << "no FIFOs";
  ProcessHarness h;
  const std::string fifo = h.root() + "/fifo";
  make_fifo(fifo);
  const auto exported =
      run_bounded(h.spec({"hook", "SessionStart"}, start_payload(), {{"CLAUDE_ENV_FILE", fifo}}));
  EXPECT_FALSE(exported.timed_out);
  EXPECT_EQ(exported.exit_code, 0);
  EXPECT_NE(exported.err.find(LEAD + "FAILED export to \"" + fifo + "\""), std::string::npos)
      << exported.err;

  // A perched session's tool call scans its transcript.
  h.put_state("state/session/tavo.sid", SID);
  const std::string pre = util::dump_compact(util::Json{{"session_id", SID},
                                                        {"transcript_path", fifo},
                                                        {"cwd", h.root()},
                                                        {"hook_event_name", "PreToolUse"},
                                                        {"tool_name", "Read"},
                                                        {"tool_input", util::Json::object()}});
  for (int i = 0; i < 2; ++i) {
    const auto scanned =
        run_bounded(h.spec({"hook", "PreToolUse"}, pre, {{"KIV_ENDPOINT_ID", "tavo"}}));
    EXPECT_FALSE(scanned.timed_out) << i;
    EXPECT_EQ(scanned.exit_code, 0) << i;
  }
}

TEST(HookLimits, AFullDiskNeverLeavesPartOfAnExportLine) {
  if (on_windows()) GTEST_SKIP() << "no file size limit to stand in for a full disk";
  ProcessHarness h;
  // 466 bytes of the file are taken; the shell's file size limit (one 512-byte block) is the
  // full disk, which the first export line crosses and the second does not.
  const std::string env_file = h.root() + "/claude-env.sh";
  const std::string before = "# " + std::string(447, '-') + "\n";
  testing_support::put_file(env_file, before + "export EARLIER=1");  // torn by an older writer
  auto spec = h.spec({}, start_payload(), {{"CLAUDE_ENV_FILE", env_file}});
  spec.args = {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" hook SessionStart", spec.program};
  spec.program = "sh";
  const auto result = run_bounded(spec);
  EXPECT_EQ(result.exit_code, 0);
  const auto text = platform::read_file(env_file).value_or("");
  ASSERT_TRUE(util::starts_with(text, before + "export EARLIER=1\nexport KIV_ADAPTER=")) << text;
  EXPECT_TRUE(util::ends_with(text, "\n")) << text;
  for (const auto& line : testing_support::lines_of(text.substr(before.size()))) {
    EXPECT_TRUE(line == "export EARLIER=1" || line == "export KIV_ADAPTER=claude-kiv" ||
                line == "export ZARU_ADAPTER_OPTION=claude-kiv" ||
                line == "export QUOR_SESSION_ID=" + SID ||
                util::starts_with(line, "export KIV_HOST_PID="))
        << line;
  }
}

}  // namespace
