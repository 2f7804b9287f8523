/*
 * Tests how a CoreReply from a kiv run is read: the output only if the process started, a failure
 * text, and a checked result holding either that output or that text. Also tests the short command
 * name and deadline text used in diagnostics.
 */
#include "hook/base/core_run.h"

#include <gtest/gtest.h>

namespace hook_base_core_run_test {

using hook::CoreReply;

TEST(CoreRun, ReadingsOfAReply) {
  struct Row {
    CoreReply reply;
    std::optional<std::string> out;
    std::string failure;
    bool ok;
  };
  // Only a started run with status 0 is ok. The failure text is stderr with trailing line breaks
  // cut, so " \n" leaves " ". An empty stderr gives a status message, and a run that never started
  // gives its start error and no output.
  const std::vector<Row> rows = {
      {{.started = true, .out = "{}\n"}, "{}\n", "kiv exited with status 0", true},
      {{.started = true, .status = 3, .out = "o", .err = "AUTH_REFUSED: stale\r\n\n"},
       "o",
       "AUTH_REFUSED: stale",
       false},
      {{.started = true, .status = 4}, "", "kiv exited with status 4", false},
      {{.started = true, .status = 5, .err = " \n"}, "", " ", false},
      {{.start_error = "cannot find kiv on PATH"}, std::nullopt, "cannot find kiv on PATH", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::out_if_started(r.reply), r.out) << r.failure;
    EXPECT_EQ(hook::failure_text(r.reply), r.failure);
    const auto checked = hook::checked_out(r.reply);
    ASSERT_EQ(checked.ok(), r.ok) << r.failure;
    EXPECT_EQ(checked.ok() ? checked.value() : checked.error(), r.ok ? *r.out : r.failure);
  }
}

// api and adapter keep the word after them, skipping an --adapter flag and its value; other
// commands keep only their first word.
TEST(CoreRun, DiagnosticsNameTheCommandByItsFirstWords) {
  const std::vector<std::pair<hook::Args, std::string>> rows = {
      {{"api", "--adapter", "claude-kiv", "poll", "tavo", "--session-id", "s"}, "api poll"},
      {{"api", "seed", "--pid", "1"}, "api seed"},
      {{"send", "--from", "tavo", "tavo", "--force-native"}, "send"},
      {{"adapter", "get-string", "claude-kiv", "hook_cmd"}, "adapter get-string"},
      {{"whoami", "--json"}, "whoami"},
      {{"--version"}, "--version"},
  };
  for (const auto& [args, want] : rows) EXPECT_EQ(hook::core_command_name(args), want) << want;
  EXPECT_EQ(hook::deadline_text({"api", "--adapter", "claude-kiv", "poll", "tavo"}),
            "kiv api poll did not answer within 10 s");
}

}  // namespace hook_base_core_run_test
