// The idle heal of a turn that never reached a normal Stop: the owner of the session is proved
// (the hosting endpoint, else the core's answer), a held clearing latch is dropped, since a latch
// may never outlive an idle mark, and the endpoint is marked idle.
#pragma once

#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

void receive_heal(HookEnv& env, std::string_view sid, std::string_view cwd, std::string_view label);

}  // namespace hook
