/*
 * Builds the hook's log lines and its per-invocation timing trace, and rolls the trace log by
 * size. HookTrace measures each stage from the previous one (or from construction) on the steady
 * clock, and finish logs the total since construction with the stages appended. Every line passes
 * through log_hook, which prefixes it before the env's log.
 */
#include "hook/trace.h"

#include "platform/platform.h"

namespace hook {

namespace {

// Truncates toward zero, so 1.9ms counts as 1.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

HookTrace::HookTrace() : start_(std::chrono::steady_clock::now()), last_(start_) {}

void HookTrace::stage(std::string_view name) {
  const auto now = std::chrono::steady_clock::now();
  stages_ += ' ';
  stages_ += name;
  stages_ += '=';
  stages_ += std::to_string(whole_ms(now - last_));
  stages_ += "ms";
  last_ = now;
}

void HookTrace::finish(HookEnv& env, std::string_view event, std::string_view id) const {
  const auto total = whole_ms(std::chrono::steady_clock::now() - start_);
  log_hook(env, "TRACE " + std::string(event) + " id=" + dash_if_empty(id) +
                    " total=" + std::to_string(total) + "ms" + stages_);
}

void log_hook(HookEnv& env, std::string_view text) {
  std::string line = "claude-kiv hook: ";
  line += text;
  env.log(line);
}

void log_begin(HookEnv& env, std::string_view event, std::string_view id) {
  log_hook(env, "BEGIN " + std::string(event) + " id=" + dash_if_empty(id));
}

std::string dash_if_empty(std::string_view id) { return id.empty() ? "-" : std::string(id); }

// A variable that is set but empty counts as off.
bool trace_enabled(HookEnv& env) {
  const auto v = env.var("ZARU_HOOK_TRACE");
  return v && !v->empty();
}

// A file at or under the limit, or one whose size cannot be read, is left alone. For example,
// "/x/hook.log" is renamed to "/x/hook.log.1"; if the rename fails, the live log is truncated
// instead, dropping its history.
void roll_trace_file(const std::string& path, std::uint64_t limit) {
  const auto size = platform::file_size(path);
  if (!size || *size <= limit) return;
  const auto slash = path.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string rolled = folder + (name.empty() ? "1" : name + ".1");
  if (platform::rename_replace(path, rolled)) return;
  platform::truncate_file(path);
}

}  // namespace hook
