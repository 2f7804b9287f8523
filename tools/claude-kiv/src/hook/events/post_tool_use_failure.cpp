// PostToolUseFailure: a tool call failed. Only an interrupt ends the turn without a Stop, so only
// an interrupt heals the endpoint to idle; other failures are only logged.
#include "hook/base/payload.h"
#include "hook/base/trace.h"
#include "hook/events/handlers.h"
#include "hook/legs/receive_heal.h"

namespace hook {

void on_post_tool_use_failure(HookEnv& env, const util::Json& payload) {
  const bool interrupt = json_bool(payload, "is_interrupt");
  const std::string sid = json_str(payload, "session_id");
  log_hook(env, std::string("POST_TOOL_USE_FAILURE is_interrupt=") +
                    (interrupt ? "true" : "false") +
                    " sid_in_payload=" + (sid.empty() ? "false" : "true"));
  if (interrupt) receive_heal(env, sid, json_str(payload, "cwd"), "PostToolUseFailure/interrupt");
}

}  // namespace hook
