// SubagentStop: stop the worker SubagentStart registered for this subagent and delete its
// mapping. A worker that cannot be stopped is logged; the core's TTL reap is the backstop.
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/events/handlers.h"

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
    // Either no start mapped a worker (its own line said why; Claude Code also stops agents it
    // never started, as at a compaction) or an earlier stop already stopped and unmapped it.
    log_hook(env, "WORKER_STOP_SKIP — no worker is mapped for agent " + agent +
                      ": no SubagentStart mapped one (a start that maps none logs why), or an "
                      "earlier SubagentStop already stopped it");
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
  if (!env.remove_state(worker_state_rel(agent))) {
    log_hook(env, "worker map of agent " + agent + " could NOT be removed after worker " + *minted +
                      " stopped; a later stop for it would stop that id again");
  }
}

}  // namespace hook
