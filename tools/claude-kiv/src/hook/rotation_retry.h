// A boundary rotation the core did not take at SessionStart (a refusal, a missed deadline) would
// leave the new session unregistered for good: its deliveries stay parked, since no hook of it
// proves custody. The failure is remembered per endpoint, and the session's next prompts and tool
// calls retry it a bounded number of times until the core takes it.
#pragma once

#include <string>
#include <string_view>

#include "hook/hook_env.h"
#include "util/json.h"

namespace hook {

// Retries after the failed SessionStart before the rotation is given up.
inline constexpr unsigned ROTATION_RETRIES = 5;

// "v1 {retries so far} {source} {session id}".
std::string rotation_record(unsigned retries, std::string_view source, std::string_view sid);

// After SessionStart's registration of a hosted endpoint: a failed boundary rotation with a
// session id is remembered (true: the retry owns what follows it); a registration the core took
// retires any older one. Answers whether a retry is now pending.
bool note_rotation_outcome(HookEnv& env, const std::string& id, std::string_view verb,
                           const std::string& source, const std::string& sid, bool registered);

// Run by the session's prompt and tool-call hooks before they resolve the endpoint: retries this
// session's remembered rotation; once the core takes it, writes the custody proof and, after a
// clear, finishes the wake/clear loop that waited for it.
void retry_failed_rotation(HookEnv& env, const util::Json& payload, std::string_view label);

}  // namespace hook
