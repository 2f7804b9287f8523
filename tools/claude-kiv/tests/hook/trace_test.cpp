/*
 * Exercises the hook's logging: the BEGIN line written when a hook starts, and a HookTrace that
 * times named stages and writes one TRACE line at finish. It also covers the switch that turns
 * tracing on and the size-capped roll of the trace file. A RecordingEnv captures the log lines and
 * supplies the environment variables, so no real process state is read or changed.
 */
#include "hook/trace.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/platform.h"
#include "support/recording_env.h"
#include "support/temp_home.h"

namespace {

TEST(Trace, BeginAndTraceLines) {
  testing_support::RecordingEnv env;
  hook::log_begin(env, "UserPromptSubmit", "tavo");
  // An empty id is written as '-' rather than left blank.
  hook::log_begin(env, "UserPromptSubmit", "");
  hook::HookTrace trace;
  trace.stage("busy");
  trace.stage("poll");
  trace.finish(env, "UserPromptSubmit", "");
  ASSERT_EQ(env.logs.size(), 3u);
  EXPECT_EQ(env.logs[0], "claude-kiv hook: BEGIN UserPromptSubmit id=tavo");
  EXPECT_EQ(env.logs[1], "claude-kiv hook: BEGIN UserPromptSubmit id=-");
  // Durations vary from run to run, so only the shape is matched: the total first, then each stage
  // in the order stage() was called, all in whole milliseconds.
  EXPECT_TRUE(std::regex_match(
      env.logs[2], std::regex("claude-kiv hook: TRACE UserPromptSubmit id=- total=[0-9]+ms "
                              "busy=[0-9]+ms poll=[0-9]+ms")))
      << env.logs[2];
}

TEST(Trace, DashAndSwitch) {
  EXPECT_EQ(hook::dash_if_empty(""), "-");
  EXPECT_EQ(hook::dash_if_empty(" "), " ");
  const std::vector<std::pair<std::optional<std::string>, bool>> rows = {
      {std::nullopt, false}, {"", false}, {" ", true}, {"1", true}};
  // Only an unset or empty ZARU_HOOK_TRACE leaves tracing off; any other value, even a single
  // space, turns it on.
  for (const auto& [value, on] : rows) {
    testing_support::RecordingEnv env;
    if (value) env.vars["ZARU_HOOK_TRACE"] = *value;
    EXPECT_EQ(hook::trace_enabled(env), on);
  }
}

class TraceRoll : public ::testing::Test {
 protected:
  testing_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(TraceRoll, KeepsOnePreviousGeneration) {
  const std::string log = dir_ + "/hook-trace.log";
  const std::string rolled = log + ".1";
  // Under the cap and at the cap: left alone.
  platform::write_file_atomic(log, std::string(100, 'a'));
  // The cap is not exceeded by a file of exactly its size: 100 bytes against a cap of 100 stays
  // put, and only a larger file rolls.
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
  hook::roll_trace_file(dir_ + "/missing.log", 1);
  EXPECT_FALSE(platform::exists(dir_ + "/missing.log.1"));
}

}  // namespace
