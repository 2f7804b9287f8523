// SubagentStop: stop the worker SubagentStart registered for this subagent and forget its
// minted id. A worker that cannot be stopped is logged; the core's TTL reap is the backstop.
#include "hook/core_cli.h"
#include "hook/core_run.h"
#include "hook/handlers.h"
#include "hook/payload.h"
#include "hook/state_paths.h"
#include "hook/trace.h"

namespace hook {

void on_subagent_stop(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string agent = json_str(payload, "agent_id");
  if (agent.empty()) {
    log_hook(env,
             "WORKER_STOP_SKIP — SubagentStop payload carries no agent_id; cannot resolve a "
             "worker to stop");
    return;
  }
  const auto minted = env.read_state(worker_state_rel(agent));
  if (!minted) {
    log_hook(env, "WORKER_STOP_SKIP — no minted-id mapping for agent " + agent +
                      " (start refused, pre-0.15.0 start, or mapping lost); core TTL reap is the "
                      "backstop");
    return;
  }
  // The minted id and the session id are all the core needs: no parent is resolved here.
  const auto stopped = checked_out(env.run_core({.args = core::worker_stop(*minted, sid)}));
  if (!stopped) {
    log_hook(env, "WORKER_STOP_REFUSED — worker-stop " + *minted + " (agent " + agent +
                      ") failed: " + stopped.error() +
                      "; the worker perch may linger until core TTL reap");
    return;
  }
  env.write_state(worker_state_rel(agent), "");
}

}  // namespace hook
