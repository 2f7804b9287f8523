#include "hook/legs/resume_custody.h"

#include <optional>

#include "claude_code/claude_code.h"
#include "hook/base/anchor.h"
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/older_host.h"
#include "hook/legs/registration.h"
#include "util/text.h"

namespace hook {

namespace {

// A hook that finds another one taking custody over waits for its re-bind (one core run, within
// the core's deadline): let go earlier, it would find no proof and refuse its own work.
constexpr std::uint64_t ADOPT_LOCK_MS = CORE_DEADLINE_MS + 2000;

// The record: "{host process id} {session id the start bound}".
struct Resumed {
  std::string host;
  std::string sid;
};

std::optional<Resumed> parse_resumed(std::string_view text) {
  text = util::trim(text);
  const auto blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  Resumed r{std::string(text.substr(0, blank)), std::string(text.substr(blank + 1))};
  if (!is_plausible_pid(r.host) || r.sid.empty()) return std::nullopt;
  return r;
}

// Whether this hook runs in the host process the resumed start ran under, that process alive,
// outside the endpoint's nested tree.
bool same_host_session(HookEnv& env, const std::string& id, const Resumed& resumed,
                       const util::Json& payload) {
  if (in_own_nested_tree(json_str(payload, "cwd"), id)) return false;
  const auto anchor = env.host_anchor();
  return anchor && *anchor == resumed.host && env.pid_alive(resumed.host);
}

}  // namespace

void note_resumed_start(HookEnv& env, const std::string& id, const std::string& sid,
                        std::string_view source, bool older_host) {
  const std::string rel = resumed_rel(id);
  if (!older_host || source != claude_code::SOURCE_RESUME) {
    env.remove_state(rel);
    return;
  }
  // Only the host process itself proves a later id: a shell between it and this hook lives as
  // long as this hook.
  const auto anchor = env.host_anchor();
  if (!anchor || !is_plausible_pid(*anchor) || !env.write_state(rel, *anchor + " " + sid + "\n")) {
    env.remove_state(rel);
    log_hook(env, "SessionStart(resume) of " + id + " on a host before 2.1: " +
                      (anchor ? "could not record its host process " + *anchor
                              : std::string("no Claude Code process found above this hook")) +
                      " — if its later hooks name another session id than " + sid +
                      " (1.0.x does), they find no custody proof");
  }
}

void adopt_resumed_session(HookEnv& env, std::string_view event, const util::Json& payload) {
  // A subagent's end names its own session on 2.0.x (the warm-up subagents' fresh ids), with no
  // agent type to tell it by: only the session's own events speak for it.
  if (event == "SessionStart" || event == "SubagentStart" || event == "SubagentStop") return;
  const std::string sid = json_str(payload, "session_id");
  if (sid.empty() || is_subagent(json_str(payload, "agent_type"))) return;
  const auto id = endpoint_id_var(env);
  if (!id) return;
  const std::string rel = resumed_rel(*id);
  // The common case: nothing was resumed.
  const auto first = env.read_state(rel);
  if (!first) return;
  const auto seen = parse_resumed(*first);
  // A host that names the start's id again reports one id throughout: nothing to take over.
  if (!seen || seen->sid == sid) {
    env.remove_state(rel);
    return;
  }
  if (!same_host_session(env, *id, *seen, payload)) return;

  const StateLock taken = env.lock_state(rel, ADOPT_LOCK_MS);
  if (taken == StateLock::Busy) return;
  const StateLockHold hold(env, rel, taken);
  const auto record = env.read_state(rel);
  const auto resumed = record ? parse_resumed(*record) : std::nullopt;
  // Settled meanwhile by another hook of the session, or by a start that moved the endpoint on.
  if (!resumed || resumed->sid != seen->sid || resumed->host != seen->host) return;
  if (carrier_of(env, *id) != resumed->sid) {
    env.remove_state(rel);
    return;
  }

  const std::string what = "resumed session " + sid + " of " + *id + " at " + std::string(event);
  const auto bound = checked_out(env.run_core({.args = core::bind(*id, sid, resumed->sid)}));
  env.remove_state(rel);
  if (!bound) {
    log_hook(env, what + " could not take custody over from " + resumed->sid +
                      ": the re-bind was refused: " + bound.error() +
                      " — its hooks stay without custody until it is resumed again or the "
                      "endpoint respawns");
    return;
  }
  if (!env.write_state(sid_state_rel(*id), sid)) {
    log_hook(env, "could not persist the session id for " + *id +
                      " — the next /clear|compact rotation will lack its auth proof");
  }
  move_host_record(env, *id, resumed->sid, sid);
  log_hook(env, what + " took custody over from " + resumed->sid +
                    " — this Claude Code (before 2.1) named " + resumed->sid +
                    " at SessionStart(resume) and " + sid +
                    " at its later hooks; same host process " + resumed->host + ", so " + *id +
                    " is re-bound to " + sid);
}

}  // namespace hook
