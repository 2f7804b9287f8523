// PostToolUse: after every tool call, whichever tool it was, the commune drop leg looks for a
// drop the call may have written, so a marked commune arms its boundary before the core takes
// the file away.
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/events/handlers.h"
#include "hook/legs/commune_drop.h"

namespace hook {

void on_post_tool_use(HookEnv& env, const util::Json& payload) {
  const std::string cwd = payload_cwd(payload);
  const auto id = ambient_endpoint(env, cwd);
  if (!id) return;
  commune_drop_leg(env, *id, json_str(payload, "session_id"), cwd, "PostToolUse");
}

}  // namespace hook
