// Claude Code 1.0.x names a fresh session id in its SessionStart(resume) payload, and the
// resumed session's own id at every later hook of that session; nothing in the start's payload
// names the later id. The start binds the endpoint to the fresh id, so the later hooks would
// find no custody proof and every message would wait for a human. The start therefore remembers
// which id it bound and which host process it ran under; the first later hook of that same
// process, with the endpoint still bound to that id, re-binds the endpoint to the id it carries.
// A session in another process (one started inside the endpoint's session) or inside the
// endpoint's nested tree takes nothing over, nor does a hook whose payload the host evidently did
// not make (no transcript of the id it names). The record goes only once the core took the
// re-bind or refused it: a core that could not be asked leaves it for the next hook, and after
// a re-bind that ran out of time that hook first asks the core which id it holds.
#pragma once

#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "util/json.h"

namespace hook {

// At SessionStart, once the core took the registration of endpoint `id` for session `sid`:
// remembers the resume of an older host for a later hook, and forgets any earlier one.
void note_resumed_start(HookEnv& env, const std::string& id, const std::string& sid,
                        std::string_view source, bool older_host);
// Before the handler of every event but SessionStart and the subagent events: a later hook of the
// resumed host process takes the endpoint's custody over to the session id it carries. Costs one
// failed read when nothing was resumed; waits for another holder of the record's lock at most
// once in a stretch, within the core's deadline.
void adopt_resumed_session(HookEnv& env, std::string_view event, const util::Json& payload);

}  // namespace hook
