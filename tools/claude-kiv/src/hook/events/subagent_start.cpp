// SubagentStart: register a worker perch for the subagent under its parent endpoint and remember
// the id the core minted for it, so that SubagentStop stops exactly that worker. Every case that
// leaves a subagent without a registered worker logs one line; the core's TTL reap of stale
// workers is the backstop.
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/events/handlers.h"
#include "util/text.h"

namespace hook {

void on_subagent_start(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string agent = json_str(payload, "agent_id");
  const std::string type = json_str(payload, "agent_type");
  const std::string parent = resolve_endpoint(env, sid).id;
  if (parent.empty() || agent.empty()) {
    // Name only what is missing, with what is there.
    std::string why;
    if (parent.empty() && agent.empty()) {
      why = "no parent endpoint resolves for this session and the payload carries no agent_id";
    } else if (parent.empty()) {
      why = "no parent endpoint resolves for this session (agent_id " + util::quote(agent) + ")";
    } else {
      why = "the payload carries no agent_id (parent " + util::quote(parent) + ")";
    }
    log_hook(env, "WORKER_START_SKIP — " + why + "; no worker perch will exist for this subagent");
    return;
  }
  const core::Opt agent_type = type.empty() ? core::Opt() : core::Opt(type);
  const auto answer =
      checked_out(env.run_core({.args = core::worker_start(parent, sid, agent, agent_type)}));
  if (!answer) {
    log_hook(env, "WORKER_START_REFUSED — worker-start for agent " + agent + " under " + parent +
                      " failed: " + answer.error());
    return;
  }
  const std::string minted(util::trim(answer.value()));
  if (minted.empty()) {
    log_hook(env, "WORKER_START_REFUSED — worker-start for agent " + agent + " under " + parent +
                      " answered no minted id; no worker perch registered");
    return;
  }
  if (!env.write_state(worker_state_rel(agent), minted)) {
    log_hook(env, "WORKER_START_UNMAPPED — worker " + minted +
                      " registered but the agent_id→minted-id mapping could not be persisted; "
                      "SubagentStop cannot stop it (core TTL reap is the backstop)");
  }
}

}  // namespace hook
