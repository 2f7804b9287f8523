// SessionEnd: the core learns that the session of its endpoint ended.
#include "hook/base/core_cli.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/events/handlers.h"

namespace hook {

void on_session_end(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string id = resolve_endpoint(env, sid).id;
  if (!id.empty()) env.run_core({.args = core::session_end(id, sid)});
}

}  // namespace hook
