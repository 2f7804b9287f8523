// What the core learns of the agent's own text: the turn text of a batch of agent texts, sent
// with the idle mark at the turn's end or with a busy mark as a mid-turn span. A mark the core
// refuses with its payload is made again without it, so the endpoint never strands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

// The texts joined with line feeds, untrimmed; absent when that is blank.
std::optional<std::string> turn_payload_text(const std::vector<std::string>& texts);
enum class SpanOutcome : std::uint8_t {
  NoText,    // an empty batch: nothing was sent
  Sent,      // the core took the span
  Refused,   // the core refused it; the plain busy mark was made instead
  NotTaken,  // the core never had it; the texts are kept and sent again
};
// Whether the texts may be let go: the core had them, or there were none.
inline bool core_had(SpanOutcome s) { return s != SpanOutcome::NotTaken; }
// The busy mark carrying the batch as a span; nothing is sent for an empty batch.
SpanOutcome publish_mid_turn_span(HookEnv& env, std::string_view id, std::string_view sid,
                                  const std::vector<std::string>& texts);
// The idle mark, carrying the batch when it has text; false when the core never had the text,
// which leaves it to be kept and sent again.
bool mark_idle_with_turn_text(HookEnv& env, std::string_view id, std::string_view sid,
                              const std::vector<std::string>& texts);

}  // namespace hook
