/*
 * Sends the turn's agent texts to the core with a busy or idle state mark, falling back to a plain
 * mark of the same state when the core refuses the payload. Texts are joined by turn_payload_text,
 * which gives nothing for a blank join.
 */
#include "hook/turn_report.h"

#include "hook/core_cli.h"
#include "hook/core_run.h"
#include "hook/trace.h"
#include "util/text.h"

namespace hook {

// For example, {"a", "b"} gives "a\nb", and {"", " "} gives nothing.
std::optional<std::string> turn_payload_text(const std::vector<std::string>& texts) {
  std::string joined = util::join(texts, "\n");
  if (util::is_blank(joined)) return std::nullopt;
  return joined;
}

void publish_mid_turn_span(HookEnv& env, std::string_view id, std::string_view sid,
                           const std::vector<std::string>& texts) {
  const auto text = turn_payload_text(texts);
  // With no text, no busy mark is sent at all, unlike the idle path, which still marks.
  if (!text) return;
  const auto sent = checked_out(env.run_core(
      {.args = core::state_mark_payload("busy", id, sid, /*mid=*/true), .stdin_text = *text}));
  if (sent) return;
  log_hook(env, "mid-turn AGENT_OUTPUT span REFUSED for " + std::string(id) + " (" + sent.error() +
                    ") — re-marking busy WITHOUT the payload so inbound still spools; no span is "
                    "published for this batch");
  // Only the payload refusal is logged; this fallback's own answer goes unchecked.
  env.run_core({.args = core::state_mark("busy", id, sid)});
}

void mark_idle_with_turn_text(HookEnv& env, std::string_view id, std::string_view sid,
                              const std::vector<std::string>& texts) {
  const auto text = turn_payload_text(texts);
  if (!text) {
    env.run_core({.args = core::state_mark("idle", id, sid)});
    return;
  }
  const auto sent = checked_out(
      env.run_core({.args = core::state_mark_payload("idle", id, sid), .stdin_text = *text}));
  if (sent) return;
  log_hook(env, "AGENT_OUTPUT payload report REFUSED for " + std::string(id) + " (" + sent.error() +
                    ") — re-marking idle WITHOUT the payload so the endpoint does not strand "
                    "ACTIVE; no IO event is published for this turn");
  env.run_core({.args = core::state_mark("idle", id, sid)});
}

}  // namespace hook
