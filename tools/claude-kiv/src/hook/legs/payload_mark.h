// An idle or busy mark that carries a text for the core. A mark the core refuses with its payload
// is made again without it: the state change matters more than the text, so inbound still spools
// and the endpoint never strands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

struct PayloadMark {
  std::string_view state;  // "idle" or "busy"
  bool mid = false;        // a mid-turn span rather than the turn's own text
  std::string_view what;   // the payload as the refusal line names it
  std::string_view cost;   // what the plain mark keeps and what is lost, for the refusal line
};

enum class MarkOutcome : std::uint8_t {
  Taken,     // the core took the payload
  Refused,   // the core answered with a refusal; the plain mark was made instead
  NotTaken,  // the core never had the text (not started, past its deadline or its output cap);
             // the plain mark was tried, and the caller keeps the text to send again
};
// Whether the core answered, taking or refusing the text: only then may the text be let go.
inline bool core_had(MarkOutcome m) { return m != MarkOutcome::NotTaken; }
MarkOutcome mark_with_payload(HookEnv& env, std::string_view id, std::string_view sid,
                              const std::string& text, const PayloadMark& mark);

}  // namespace hook
