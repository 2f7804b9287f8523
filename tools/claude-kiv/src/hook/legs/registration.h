// What SessionStart and the rotation retry share in registering a session with the core: the
// verbs, the boundary rotation proved by the session it leaves, the custody proof written once
// the core took a registration, and the wake/clear finish that waits on it.
#pragma once

#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "util/result.h"

namespace hook {

inline constexpr std::string_view VERB_BOUNDARY = "boundary";
inline constexpr std::string_view VERB_BIND = "bind";
inline constexpr std::string_view VERB_SEED = "seed";

// The core's answer to an idle mark is not used: a refusal changes nothing here.
void mark_idle(HookEnv& env, std::string_view id, std::string_view sid);
// The session id the endpoint's last registration proved (its sid carrier); empty when none.
std::string carrier_of(HookEnv& env, std::string_view id);
// The boundary rotation of `id` onto session `sid` after `source`, proved by the session it
// leaves (`old`, the carrier); unproven when `old` is empty.
util::Result<std::string> rotate_boundary(HookEnv& env, const std::string& source,
                                          const std::string& id, const std::string& sid,
                                          const std::string& old);

// The custody proof: the start stamp, then the sid carrier. Written only after the core accepted
// the session's registration.
void persist_custody(HookEnv& env, const std::string& id, const std::string& sid);
// The cleared session is the armed boundary's far side: idle, renamed, then woken. It follows the
// rotation that registered the session, whichever hook that rotation came in; a hook that marks
// the endpoint itself right after leaves out the idle mark (`mark_idle_first` false).
void finish_wake_clear(HookEnv& env, const std::string& id, const std::string& sid,
                       bool mark_idle_first = true);

}  // namespace hook
