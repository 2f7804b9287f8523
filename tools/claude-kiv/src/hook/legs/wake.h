// Arming the wake/clear boundary: the loop guard, the parked directive, the clearing latch and
// the `wake_arm` self-send the core turns into a typed /clear; and the `wake_fire` self-send that
// SessionStart(clear) answers with.
#pragma once

#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

std::string wake_arm_payload(std::string_view directive);
std::string wake_fire_payload();

// `content` is the whole commune text the marker was found in; `sid` serves only the idle mark
// that stands in when the latch cannot be written.
void arm_wake(HookEnv& env, std::string_view id, std::string_view sid, std::string_view content);

}  // namespace hook
