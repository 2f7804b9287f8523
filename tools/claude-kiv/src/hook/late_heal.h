// The late activation heal: a session that was already running when the adapter became active
// never registered at SessionStart. On its first user turn it is seeded on its Claude Code
// anchor, and the agent is told the values its bringup commands must carry explicitly.
#pragma once

#include <string>
#include <string_view>

#include "hook/hook_env.h"
#include "util/json.h"

namespace hook {

// A main-context session with a session id whose environment carries neither the endpoint id
// nor the exported session id.
bool late_heal_eligible(HookEnv& env, const util::Json& payload, std::string_view sid);
// The notice for the first eligible turn of a session (once per session), else the empty text.
std::string late_activation_heal(HookEnv& env, const util::Json& payload, std::string_view sid);
std::string late_activation_partial_notice(std::string_view sid, std::string_view anchor);
std::string late_activation_restart_notice(std::string_view sid);
std::string late_activation_seed_failed_notice(std::string_view sid, std::string_view anchor);
std::string late_activation_bringup_notice(std::string_view sid, std::string_view anchor);

}  // namespace hook
