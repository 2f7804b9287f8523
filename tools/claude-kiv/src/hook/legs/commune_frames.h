// The commune frame leg: the core keeps each commune it ingested as a COMMUNE io-event, so a
// marked commune whose drop the core already took away still arms the wake/clear boundary at
// the turn's end. Frames older than this session, cut short, or written by another author never
// arm; of the rest only the newest arms.
#pragma once

#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

void poll_commune_frames(HookEnv& env, std::string_view id, std::string_view sid);

}  // namespace hook
