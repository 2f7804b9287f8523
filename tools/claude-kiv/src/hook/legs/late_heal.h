// The late activation heal: a session that was already running when the adapter became active
// never registered at SessionStart. On its first user turn it is seeded on its Claude Code
// anchor, and the agent is told the values its bringup commands must carry explicitly.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "util/json.h"

namespace hook {

// How many sessions the SessionStart record keeps; the oldest start is forgotten first. Far more
// than the sessions one machine keeps open at once.
inline constexpr std::size_t SESSION_STARTS_KEPT = 256;

// Notes that this session's SessionStart ran under this adapter. Claude Code hands the variables
// SessionStart exports to the Bash tool only, never to later hooks, so this record (not the
// environment) is what tells a registered session from one activated mid-flight.
void record_session_start(HookEnv& env, const util::Json& payload, std::string_view sid);
bool session_start_ran(HookEnv& env, std::string_view sid);

// A main-context session with a session id whose environment carries neither the endpoint id
// nor the exported session id, and whose SessionStart never ran under this adapter.
bool late_heal_eligible(HookEnv& env, const util::Json& payload, std::string_view sid);
// The notice for the first eligible turn of a session (once per session), else the empty text.
std::string late_activation_heal(HookEnv& env, const util::Json& payload, std::string_view sid);
std::string late_activation_partial_notice(std::string_view sid, std::string_view anchor);
std::string late_activation_restart_notice(std::string_view sid);
std::string late_activation_seed_failed_notice(std::string_view sid, std::string_view anchor);
std::string late_activation_bringup_notice(std::string_view sid, std::string_view anchor);

}  // namespace hook
