// The transcript scan through the real program: PreToolUse reports the agent's new text to the
// stand-in core as a mid-turn span. A hook killed while the core takes the text leaves it for the
// next hook, and a line still being written on the first look is reported once it is finished.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hook/base/core_cli.h"
#include "hook/legs/transcript_scan.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_legs_transcript_scan_process_test {

using testing_support::ProcessHarness;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const hook::Args SPAN = hook::core::state_mark_payload("busy", "tavo", SID, /*mid=*/true);

class TranscriptScanProcess : public ::testing::Test {
 protected:
  TranscriptScanProcess() {
    h_.put_state("state/session/tavo.sid", SID);
    platform::create_dirs(h_.path("p"));
  }

  platform::ProcessSpec pre_tool_use() const {
    const util::Json payload = {{"session_id", SID},
                                {"transcript_path", transcript_},
                                {"tool_name", "Bash"},
                                {"tool_input", {{"command", "ls"}}}};
    return h_.spec({"hook", "PreToolUse"}, util::dump_compact(payload),
                   {{"KIV_ENDPOINT_ID", "tavo"}});
  }

  // The texts of the spans the core was sent since the last look.
  std::vector<std::string> spans() {
    std::vector<std::string> out;
    for (const auto& [argv, stdin_text] : h_.take_kiv_calls()) {
      if (argv == SPAN) out.push_back(stdin_text);
    }
    return out;
  }

  ProcessHarness h_;
  const std::string transcript_ = h_.path("p/t.jsonl");
};

TEST_F(TranscriptScanProcess, AHookKilledWhileTheCoreTakesTheTextLeavesItForTheNext) {
  h_.put_state("state/digest/tavo.pos", hook::digest_cursor_record(0, transcript_));
  platform::write_file_atomic(transcript_, testing_support::assistant_text_line("precious"));
  // The core holds the span until the test ends it: a loaded machine may be slow to see the call.
  h_.script({{{"tool", "kiv"}, {"args", SPAN}, {"sleep_ms", 600000}}});
  // The hook runs until the core has the span in hand, and is killed there; then the core.
  platform::ProcessSpec spec = pre_tool_use();
  const std::string inner = spec.program;
  spec.program = "/bin/sh";
  spec.args.insert(spec.args.begin(),
                   {"-c",
                    "exec 3<&0; \"$0\" \"$@\" <&3 3<&- & p=$!; i=0; "
                    "while [ $i -lt 6000 ] && ! /bin/grep -q -- '\"--mid\"' \"$STANDIN_LOG\" "
                    "2>/dev/null; do /bin/sleep 0.01; i=$((i+1)); done; "
                    "kill -9 $p; wait $p; echo \"exit=$?\" >&2; "
                    "kill -9 $(/bin/grep -- '\"--mid\"' \"$STANDIN_LOG\" | "
                    "/bin/sed -n 's/.*\"pid\":\\([0-9]*\\).*/\\1/p') 2>/dev/null; true",
                    inner});
  const auto killed = platform::run_process(spec);
  EXPECT_NE(killed.err.find("exit=137"), std::string::npos) << killed.err;
  EXPECT_EQ(spans(), std::vector<std::string>{"precious"});

  // The next hook reports it again (the core answers at once now), then it is gone.
  h_.script(util::Json::array());
  EXPECT_EQ(platform::run_process(pre_tool_use()).exit_code, 0);
  EXPECT_EQ(spans(), std::vector<std::string>{"precious"});
  EXPECT_EQ(platform::run_process(pre_tool_use()).exit_code, 0);
  EXPECT_EQ(spans(), std::vector<std::string>{});
}

TEST_F(TranscriptScanProcess, AFirstLookLeavesTheLineBeingWrittenForLater) {
  h_.script(util::Json::array());
  const std::string line = testing_support::assistant_text_line("still being written");
  platform::write_file_atomic(transcript_, testing_support::assistant_text_line("old") +
                                               testing_support::assistant_text_line("current") +
                                               line.substr(0, 40));
  EXPECT_EQ(platform::run_process(pre_tool_use()).exit_code, 0);
  EXPECT_EQ(spans(), std::vector<std::string>{"current"});
  platform::append_file(transcript_, line.substr(40));
  EXPECT_EQ(platform::run_process(pre_tool_use()).exit_code, 0);
  EXPECT_EQ(spans(), std::vector<std::string>{"still being written"});
}

// A transcript line longer than the hook's answer budget cannot be a record: past the cursor or
// on a first look, the scan skips it unread with one line and reports the agent text after it;
// a long line still being written is passed over for good, and what follows it is read as ever.
// The long lines are sparse (the test writes none of their 100 MB).
TEST_F(TranscriptScanProcess, ALinePastTheBudgetIsSkippedUnread) {
  h_.script(util::Json::array());
  const auto grow = [&](const std::string& by) {
    platform::ProcessSpec spec;
    spec.program = "truncate";
    spec.args = {"-s", "+" + by, transcript_};
    ASSERT_EQ(platform::run_process(spec).exit_code, 0);
  };
  const auto told = [](const std::string& err) {
    std::size_t n = 0;
    for (const auto& line : testing_support::lines_of(err)) {
      if (line.find("-byte line budget") != std::string::npos) ++n;
    }
    return n;
  };
  // Past the cursor: the long line, then the agent's text.
  h_.put_state("state/digest/tavo.pos", hook::digest_cursor_record(0, transcript_));
  platform::write_file_atomic(transcript_, "");
  grow("100M");
  platform::append_file(transcript_, "\n" + testing_support::assistant_text_line("after"));
  auto r = platform::run_process(pre_tool_use());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(told(r.err), 1u) << r.err;
  EXPECT_EQ(spans(), std::vector<std::string>{"after"});
  // On a first look, a long line still being written: nothing to report, and the text that
  // follows once it is finished is reported.
  platform::remove_file(h_.state_path("state/digest/tavo.pos"));
  platform::write_file_atomic(transcript_, testing_support::assistant_text_line("old"));
  grow("100M");
  r = platform::run_process(pre_tool_use());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(told(r.err), 1u) << r.err;
  EXPECT_EQ(spans(), std::vector<std::string>{});
  platform::append_file(transcript_, "\n" + testing_support::assistant_text_line("next"));
  r = platform::run_process(pre_tool_use());
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(told(r.err), 0u) << r.err;
  EXPECT_EQ(spans(), std::vector<std::string>{"next"});
}

}  // namespace hook_legs_transcript_scan_process_test
#endif
