/*
 * Turns a batch of agent texts into one payload and sends it through mark_with_payload, either as
 * a mid-turn busy span or with the idle mark. A blank batch sends no payload: the span call does
 * nothing and the idle call makes the plain mark.
 */
#include "hook/legs/turn_report.h"

#include "hook/base/core_cli.h"
#include "hook/legs/payload_mark.h"
#include "util/text.h"

namespace hook {

std::optional<std::string> turn_payload_text(const std::vector<std::string>& texts) {
  std::string joined = util::join(texts, "\n");
  // The check runs after joining, so a batch of only empty or white-space texts counts as empty.
  if (util::is_blank(joined)) return std::nullopt;
  return joined;
}

SpanOutcome publish_mid_turn_span(HookEnv& env, std::string_view id, std::string_view sid,
                                  const std::vector<std::string>& texts) {
  const auto text = turn_payload_text(texts);
  if (!text) return SpanOutcome::NoText;
  switch (
      mark_with_payload(env, id, sid, *text,
                        {.state = "busy",
                         .mid = true,
                         .what = "mid-turn AGENT_OUTPUT span",
                         .cost = "inbound still spools; no span is published for this batch"})) {
    case MarkOutcome::Taken:
      return SpanOutcome::Sent;
    case MarkOutcome::Refused:
      return SpanOutcome::Refused;
    case MarkOutcome::NotTaken:
      // NotTaken falls out of the switch, so the caller keeps the texts for the next report.
      break;
  }
  return SpanOutcome::NotTaken;
}

bool mark_idle_with_turn_text(HookEnv& env, std::string_view id, std::string_view sid,
                              const std::vector<std::string>& texts) {
  const auto text = turn_payload_text(texts);
  if (!text) {
    env.run_core({.args = core::state_mark("idle", id, sid)});
    // True, because with no text there is nothing to keep, whatever run_core returned.
    return true;
  }
  return core_had(mark_with_payload(
      env, id, sid, *text,
      {.state = "idle",
       .what = "AGENT_OUTPUT payload report",
       .cost = "the endpoint does not strand ACTIVE; no IO event is published for "
               "this turn"}));
}

}  // namespace hook
