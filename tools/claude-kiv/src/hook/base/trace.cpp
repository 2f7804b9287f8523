/*
 * Times one hook invocation and writes its diagnostic lines. A HookTrace marks its start when it
 * is constructed. Each stage call appends " name=Nms" for the time since the previous mark. finish
 * logs one TRACE line with the total and those stages, and every line goes through log_hook's
 * common lead.
 */
#include "hook/base/trace.h"

#include "util/text.h"

namespace hook {

namespace {

// duration_cast truncates toward zero, so 1.9 ms is reported as 1.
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

bool trace_enabled(HookEnv& env) {
  const auto v = env.var("ZARU_HOOK_TRACE");
  return v && !v->empty();
}

std::string escape_log_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 && c != '\t') {
      util::append_brace_escape(out, u);
    } else {
      out += c;
    }
  }
  if (out.size() > LOG_LINE_CAP) {
    // Backing off to a character boundary keeps a multibyte character whole. The marker is added
    // after the cut, so the result can exceed the cap by the marker's own length.
    const std::size_t keep = util::char_boundary_at_or_before(out, LOG_LINE_CAP);
    const std::size_t cut = out.size() - keep;
    out.resize(keep);
    out += " [cut " + std::to_string(cut) + " bytes]";
  }
  return out;
}

}  // namespace hook
