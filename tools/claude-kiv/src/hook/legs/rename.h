// Session rename: the rename directive the core delivers back to this endpoint, which the
// keystroke translator types as /rename (and /color), and the spawn rename sent once per session.
#pragma once

#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

// {"rename":"v1","name":…[,"color":…][,"emit":"now"]}; a blank colour sends no "color".
std::string rename_payload(std::string_view name, std::string_view colour, bool emit_now);
// Sends the rename for this session id unless its coloured marker already holds it.
void spawn_rename(HookEnv& env, std::string_view id, std::string_view sid);

}  // namespace hook
