// SessionStart: keeps the core's perch in step with the session for every source (startup,
// resume, clear, compact), finishes the wake/clear loop after a clear, heals after a compact,
// exports the session's identity variables and hands the agent its brief.
#pragma once

#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "hook/legs/registration.h"

namespace hook {

// "boundary" after a clear or a compaction, else "bind" for a session with an endpoint, else
// "seed".
std::string_view register_verb(std::string_view source, bool has_id);

}  // namespace hook
