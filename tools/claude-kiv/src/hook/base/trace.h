// Per-invocation stage timer (BEGIN and TRACE lines), the talkative-line switch, and the form of
// one trace log line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

class HookTrace {
 public:
  HookTrace();
  void stage(std::string_view name);
  void finish(HookEnv& env, std::string_view event, std::string_view id) const;
  const std::string& stages() const { return stages_; }

 private:
  std::string stages_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// Logs one diagnostic line with the hook's "claude-kiv hook: " lead.
void log_hook(HookEnv& env, std::string_view text);
void log_begin(HookEnv& env, std::string_view event, std::string_view id);
std::string dash_if_empty(std::string_view id);
// True when ZARU_HOOK_TRACE is set and not empty (a single blank counts).
bool trace_enabled(HookEnv& env);
// One log call is one line: control characters are written escaped, and a line longer than
// LOG_LINE_CAP bytes is cut there with a marker saying how much was cut.
inline constexpr std::size_t LOG_LINE_CAP = 4096;
std::string escape_log_line(std::string_view line);

}  // namespace hook
