/*
 * Checks the hook's log lines. log_begin writes one BEGIN line that shows the id, or "-" when the
 * id is empty. HookTrace collects named stages, and finish writes one TRACE line with a total and
 * then each stage in call order. trace_enabled is true only when ZARU_HOOK_TRACE is set and not
 * empty.
 */
#include "hook/base/trace.h"

#include <gtest/gtest.h>

#include <regex>

#include "support/recording_env.h"

namespace hook_base_trace_test {

TEST(Trace, BeginAndTraceLines) {
  testing_support::RecordingEnv env;
  hook::log_begin(env, "UserPromptSubmit", "tavo");
  hook::log_begin(env, "UserPromptSubmit", "");
  hook::HookTrace trace;
  trace.stage("busy");
  trace.stage("poll");
  trace.finish(env, "UserPromptSubmit", "");
  ASSERT_EQ(env.logs.size(), 3u);
  EXPECT_EQ(env.logs[0], "claude-kiv hook: BEGIN UserPromptSubmit id=tavo");
  EXPECT_EQ(env.logs[1], "claude-kiv hook: BEGIN UserPromptSubmit id=-");
  // Durations change from run to run, so only their digits-then-"ms" shape is matched, along with
  // the stage order.
  EXPECT_TRUE(std::regex_match(
      env.logs[2], std::regex("claude-kiv hook: TRACE UserPromptSubmit id=- total=[0-9]+ms "
                              "busy=[0-9]+ms poll=[0-9]+ms")))
      << env.logs[2];
}

TEST(Trace, DashAndSwitch) {
  EXPECT_EQ(hook::dash_if_empty(""), "-");
  EXPECT_EQ(hook::dash_if_empty(" "), " ");
  // A single space counts as set. Only an absent or empty variable leaves tracing off.
  const std::vector<std::pair<std::optional<std::string>, bool>> rows = {
      {std::nullopt, false}, {"", false}, {" ", true}, {"1", true}};
  for (const auto& [value, on] : rows) {
    testing_support::RecordingEnv env;
    if (value) env.vars["ZARU_HOOK_TRACE"] = *value;
    EXPECT_EQ(hook::trace_enabled(env), on);
  }
}

}  // namespace hook_base_trace_test
