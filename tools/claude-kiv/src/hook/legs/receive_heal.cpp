/*
 * Marks an endpoint idle after a turn that ended without a normal Stop, once both the endpoint and
 * its session can be named. It then asks for one redrive of any messages still parked.
 */
#include "hook/legs/receive_heal.h"

#include <string>

#include "hook/base/core_cli.h"
#include "hook/base/identity.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/latch.h"
#include "hook/legs/park_redrive.h"
#include "util/text.h"

namespace hook {

void receive_heal(HookEnv& env, std::string_view sid, std::string_view cwd,
                  std::string_view label) {
  std::string id;
  std::string session(sid);
  // With an ambient endpoint, an empty payload session falls back to the session recorded for that
  // endpoint. Without one, the whoami fallback supplies only the id, and the session stays as the
  // payload gave it.
  if (auto ambient = ambient_endpoint(env, cwd)) {
    id = std::move(*ambient);
    // The payload's session is preferred; the carrier names the session the endpoint holds.
    if (session.empty()) session = env.read_state(sid_state_rel(id)).value_or("");
  } else {
    id = whoami_fallback(env, sid);
  }
  const std::string lead = "RECEIVE_HEAL (" + std::string(label) + ")";
  if (id.empty() || session.empty()) {
    log_hook(env, "RECEIVE_HEAL_SKIP (" + std::string(label) + ") — id=" + util::quote(id) +
                      " sid_empty=" + (session.empty() ? "true" : "false") +
                      " (cannot prove ownership to state idle)");
    return;
  }
  log_hook(env, lead + " — state idle " + id + " --session-id " + session);
  if (env.read_state(clearing_latch_rel(id))) {
    log_hook(env, lead + " also DROPS " + id +
                      "'s across-clear latch — this heal marks the endpoint idle, and a latch may "
                      "never outlive an idle mark");
    drop_clearing_latch(env, id);
  }
  // The latch is dropped before the idle mark goes out. The redrive that follows uses the default
  // notice text and the IdleAgain ask.
  env.run_core({.args = core::state_mark("idle", id, session)});
  redrive_parked(env, id, label);
}

}  // namespace hook
