// StopFailure: Claude Code ended the turn with an error (an API failure, a rate limit, the
// session limit). The endpoint is healed to idle, except behind the session-limit banner, where
// it stays busy and the core's session-limit watch marks it idle once the limit resets.
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/trace.h"
#include "hook/events/handlers.h"
#include "hook/legs/receive_heal.h"
#include "hook/legs/transcript_tail.h"
#include "util/text.h"

namespace hook {

void on_stop_failure(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  // Claude Code 2.1.x sends the kind of failure as `error`; `error_type` wins when present.
  std::string error_type = json_str(payload, "error_type");
  if (error_type.empty()) error_type = json_str(payload, "error");
  log_hook(env, "STOP_FAILURE error_type=" + util::quote(error_type) +
                    " sid_in_payload=" + (sid.empty() ? "false" : "true"));
  if (endpoint_id_var(env) &&
      transcript_tail_is_session_limit(env, json_str(payload, "transcript_path"))) {
    log_hook(env,
             "STOP_FAILURE session-limit banner — endpoint stays busy; the digest watcher "
             "marks idle at reset+60s (deliveries stay spooled meanwhile)");
    return;
  }
  receive_heal(env, sid, json_str(payload, "cwd"), "StopFailure");
}

}  // namespace hook
