// An idle or busy mark that carries a text for the core. A mark the core refuses with its payload
// is made again without it: the state change matters more than the text, so inbound still spools
// and the endpoint never strands.
#pragma once

#include <string>
#include <string_view>

#include "hook/hook_env.h"

namespace hook {

struct PayloadMark {
  std::string_view state;  // "idle" or "busy"
  bool mid = false;        // a mid-turn span rather than the turn's own text
  std::string_view what;   // the payload as the refusal line names it
  std::string_view cost;   // what the plain mark keeps and what is lost, for the refusal line
};

// True when the core took the payload (false: the plain mark was made instead).
bool mark_with_payload(HookEnv& env, std::string_view id, std::string_view sid,
                       const std::string& text, const PayloadMark& mark);

}  // namespace hook
