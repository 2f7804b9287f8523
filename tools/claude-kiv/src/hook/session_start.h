// SessionStart: keeps the core's perch in step with the session for every source (startup,
// resume, clear, compact), finishes the wake/clear loop after a clear, heals after a compact,
// exports the session's identity variables and hands the agent its brief.
#pragma once

#include <string>
#include <string_view>

#include "hook/hook_env.h"

namespace hook {

inline constexpr std::string_view VERB_BOUNDARY = "boundary";
inline constexpr std::string_view VERB_BIND = "bind";
inline constexpr std::string_view VERB_SEED = "seed";

// What the compact redrive self-send carries on standard input.
inline constexpr std::string_view REDRIVE_TEXT =
    "compact-boundary redrive: one or more messages were delivered while /compact ran and their "
    "delivery turn did not survive it. Their bodies follow in this drain — process them normally.";

// "boundary" after a clear or a compaction, else "bind" for a session with an endpoint, else
// "seed".
std::string_view register_verb(std::string_view source, bool has_id);

// The custody proof: the start stamp, then the sid carrier. Written only after the core accepted
// the session's registration.
void persist_custody(HookEnv& env, const std::string& id, const std::string& sid);
// The cleared session is the armed boundary's far side: idle, renamed, then woken. It follows the
// rotation that registered the session, whichever hook that rotation came in.
void finish_wake_clear(HookEnv& env, const std::string& id, const std::string& sid);

}  // namespace hook
