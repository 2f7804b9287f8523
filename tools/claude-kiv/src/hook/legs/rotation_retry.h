// A boundary rotation the core did not take at SessionStart (a refusal, a missed deadline) would
// leave the new session unregistered for good: its deliveries stay parked, since no hook of it
// proves custody. The failure is remembered per endpoint, and every prompt, tool call and turn end
// of the session retries it (one core call each) until the core takes it, or until it has refused
// for longer than any restart or update of the core takes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "util/json.h"

namespace hook {

// How long after the first refusal a refused retry still leaves the rotation for the next hook.
// Counted in time, not in hooks: a busy turn fires many hooks within seconds, while a core being
// restarted or updated is away for a minute or two. Ten minutes outlasts those with room; an
// outage longer than that needs someone to look, and the hooks stop paying a core call each.
inline constexpr std::uint64_t ROTATION_RETRY_BUDGET_MS = 10 * 60 * 1000;
// Another budget in whole seconds (for tests that cannot wait through the default).
inline constexpr std::string_view ROTATION_RETRY_BUDGET_VAR = "CLAUDE_KIV_ROTATION_RETRY_S";

// "v2 {first refusal, ms since the epoch} {retries so far} {source} {session id}".
std::string rotation_record(std::uint64_t first_refusal_ms, std::uint64_t retries,
                            std::string_view source, std::string_view sid);
// The record of a rotation a retry got accepted at a hook that could not tell the agent: the
// session's next prompt or tool call does. "v2 accepted {session id}".
std::string rotation_accepted_record(std::string_view sid);

// After SessionStart's registration of a hosted endpoint: a failed boundary rotation with a
// session id is remembered (true: the retry owns what follows it); a registration the core took
// retires any older one. Answers whether a retry is now pending.
bool note_rotation_outcome(HookEnv& env, const std::string& id, std::string_view verb,
                           const std::string& source, const std::string& sid, bool registered);

// Run by the session's hooks before they resolve the endpoint: retries this session's remembered
// rotation; once the core takes it, writes the custody proof and, after a clear, finishes the
// wake/clear loop that waited for it (without its idle mark: every hook that retries marks the
// endpoint itself right after). Answers what the agent must now be told, that the session holds
// its perch after all, when `tells_agent` (the hook's answer reaches the agent's context), else
// the empty text and the next hook that can tell it does.
std::string retry_failed_rotation(HookEnv& env, const util::Json& payload, std::string_view label,
                                  bool tells_agent);

}  // namespace hook
