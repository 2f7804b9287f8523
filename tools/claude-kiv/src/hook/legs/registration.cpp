/*
 * Registers a session with the core: an idle mark, the sid carrier lookup, a boundary rotation
 * proved by that carrier, the custody writes, and the rename-then-wake finish after a clear. The
 * carrier written by persist_custody is what carrier_of reads back as proof for the next rotation.
 */
#include "hook/legs/registration.h"

#include "hook/base/adapter_option.h"
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/older_host.h"
#include "hook/legs/rename.h"
#include "hook/legs/wake.h"
#include "util/text.h"

namespace hook {

void mark_idle(HookEnv& env, std::string_view id, std::string_view sid) {
  env.run_core({.args = core::state_mark("idle", id, sid)});
}

std::string carrier_of(HookEnv& env, std::string_view id) {
  return env.read_state(sid_state_rel(id)).value_or("");
}

util::Result<std::string> rotate_boundary(HookEnv& env, const std::string& source,
                                          const std::string& id, const std::string& sid,
                                          const std::string& old) {
  // An empty carrier yields a default Opt, so the boundary is sent with no proof rather than with
  // an empty one.
  const core::Opt proof = old.empty() ? core::Opt() : core::Opt(old);
  return checked_out(env.run_core({.args = core::boundary(source, id, sid, proof)}));
}

void persist_custody(HookEnv& env, const std::string& id, const std::string& sid) {
  env.write_state(started_rel(id), std::to_string(env.now_ms()));
  // Only the carrier write is checked, since the next rotation's proof comes from it; a lost start
  // stamp goes unlogged.
  if (!env.write_state(sid_state_rel(id), sid)) {
    log_hook(env, "could not persist the session id for " + id +
                      " — the next /clear|compact rotation will lack its auth proof");
  }
}

void finish_wake_clear(HookEnv& env, const std::string& id, const std::string& sid,
                       bool mark_idle_first) {
  if (mark_idle_first) mark_idle(env, id, sid);
  const auto name = env.var("KIV_SESSION_NAME");
  if (!name || util::is_blank(*name)) {
    log_hook(env,
             "RENAME_SKIP:no-name — $KIV_SESSION_NAME absent/blank (pre-0.14.1 spawn?); the "
             "post-clear session stays unnamed until this endpoint respawns");
  } else if (host_names_sessions(env, id, sid)) {
    const std::string directive = rename_payload(*name, core_string(env, "session_color"), false);
    env.run_core({.args = core::send_directive(id, directive), .stdin_text = "boundary rename"});
    // The spawn rename then treats this session as already named.
    env.write_state(colored_rel(id), sid);
  }
  // The wake fires even when the rename was skipped for a missing name or a host that does not
  // name sessions.
  env.run_core({.args = core::send_directive(id, wake_fire_payload()), .stdin_text = "wake fire"});
}

}  // namespace hook
