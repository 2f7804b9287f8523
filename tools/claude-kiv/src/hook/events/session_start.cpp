#include "hook/events/session_start.h"

#include <optional>

#include "claude_code/claude_code.h"
#include "hook/base/adapter_option.h"
#include "hook/base/anchor.h"
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/context/briefs.h"
#include "hook/context/emission.h"
#include "hook/context/spill.h"
#include "hook/events/handlers.h"
#include "hook/legs/compact_trigger.h"
#include "hook/legs/latch.h"
#include "hook/legs/late_heal.h"
#include "hook/legs/older_host.h"
#include "hook/legs/park_redrive.h"
#include "hook/legs/registration.h"
#include "hook/legs/resume_custody.h"
#include "hook/legs/rotation_retry.h"
#include "hook/legs/transcript_tail.h"
#include "util/text.h"

namespace hook {

namespace {

using Opt = std::optional<std::string>;

// What registering this session with the core came to. A seed sets neither.
struct Registration {
  Opt registered = {};  // the endpoint the core accepted for this session
  Opt refusal = {};     // why a bind or boundary did not register
  Opt skipped = {};     // why a bind or boundary was never sent: nothing was refused
};

void close_latch(HookEnv& env, const std::string& id, const std::string& source) {
  if (!env.read_state(clearing_latch_rel(id))) return;
  if (source == claude_code::SOURCE_CLEAR) {
    log_hook(env, "across-clear latch for " + id +
                      " released by SessionStart(clear) — the quiet window closed on the boundary "
                      "it was armed for; the spool drains into this session");
  } else {
    log_hook(env, "STRANDED across-clear latch for " + id + " dropped at SessionStart(" + source +
                      ") — a new session started that is NOT the armed /clear, so the window is "
                      "over; inbound delivery resumes");
  }
  drop_clearing_latch(env, id);
}

Registration register_boundary(HookEnv& env, const std::string& source, const Opt& ambient,
                               const std::string& sid) {
  const std::string id = ambient ? *ambient : whoami_fallback(env, sid);
  if (id.empty()) {
    log_hook(env, "boundary(" + source +
                      ") SKIPPED — no endpoint id resolvable; the perch stays pinned to the "
                      "departed session id and will strand (AUTH_REFUSED on every id-scoped call)");
    return {.skipped =
                "no endpoint id was resolvable for this session, so the perch stays pinned to the "
                "departed session id"};
  }
  const std::string old = carrier_of(env, id);
  if (old.empty()) {
    log_hook(env, "boundary(" + source + ") for " + id +
                      " has no prior-session proof (state file absent) — attempting unproven "
                      "rotation; expect AUTH_REFUSED on kiv-core >=0.19");
  }
  const auto rotated = rotate_boundary(env, source, id, sid, old);
  if (!rotated) {
    log_hook(env, "boundary(" + source + ") rotation FAILED for " + id + ": " + rotated.error());
    return {.refusal = rotated.error()};
  }
  return {.registered = id};
}

Registration register_bind(HookEnv& env, const std::string& source, const std::string& id,
                           const std::string& sid, const std::string& transcript, bool older_host) {
  const std::string old = carrier_of(env, id);
  const core::Opt proof = old.empty() || old == sid ? core::Opt() : core::Opt(old);
  const auto bound = checked_out(env.run_core({.args = core::bind(id, sid, proof)}));
  if (!bound) {
    log_hook(env, "bind(" + source + ") re-pin FAILED for " + id + ": " + bound.error());
    const std::string outcome =
        is_not_found(bound.error()) ? " was not registered" : " was REFUSED";
    log_hook(env, "bind(" + source + ") " + id + outcome +
                      " — bringup idle SKIPPED; this session holds no perch to mark");
    return {.refusal = bound.error()};
  }
  if (transcript_tail_is_session_limit(env, transcript)) {
    log_hook(env, "bind(" + source + ") " + id +
                      " inside its session-limit window — bringup idle SKIPPED; the watcher holds "
                      "busy until reset+60s");
  } else {
    // A freshly bound session is receivable at once, and what was parked while no session ran
    // needs a turn of its own.
    mark_idle(env, id, sid);
    if (older_host) {
      defer_redrive(env, id, sid, "bind(" + source + ")");
    } else {
      redrive_parked(env, id, "bind(" + source + ")");
    }
  }
  return {.registered = id};
}

Registration register_session(HookEnv& env, std::string_view verb, const std::string& source,
                              const Opt& ambient, const std::string& sid, const Opt& anchor,
                              const std::string& transcript, bool payload_read, bool older_host) {
  if (sid.empty()) {
    // The session id is what a registration binds and proves; without one nothing is sent. A
    // payload that could not be read was already reported as such, in its one line.
    if (payload_read) {
      log_hook(env, "SessionStart(" + source + ") " + std::string(verb) +
                        " SKIPPED — the payload carries no session_id; nothing registered and no "
                        "custody proof written");
    }
    if (verb == VERB_SEED) return {};
    return {.skipped = "the payload carried no session_id"};
  }
  if (verb == VERB_BOUNDARY) return register_boundary(env, source, ambient, sid);
  if (verb == VERB_BIND) return register_bind(env, source, *ambient, sid, transcript, older_host);
  const CoreReply seeded = env.run_core({.args = core::seed(anchor.value_or(""), sid)});
  // What the core answers a seed is not used, but a core that never ran is the one thing a
  // session without an endpoint can tell its user about it.
  if (!seeded.started && !seeded.logged) {
    log_hook(env, "SessionStart(" + source + ") seed FAILED — " + seeded.start_error +
                      "; the core does not know this session");
  }
  return {};
}

// Hosts before 2.1 answer /rename and /color as unknown commands, or as a prompt.
void skip_rename_on_older_host(HookEnv& env, const std::string& id, const std::string& sid) {
  const auto name = env.var("KIV_SESSION_NAME");
  if (!name || util::is_blank(*name)) return;
  log_hook(env,
           "RENAME_SKIP:older-host — this Claude Code names no sessions (its hooks' "
           "environment names no CLAUDE_CODE_SESSION_ID of this session: a version before 2.1); "
           "session " +
               sid + " of " + id + " gets no /rename or /color");
}

void heal_after_compact(HookEnv& env, const std::string& id, const std::string& sid,
                        const std::string& transcript) {
  // PreCompact's record first: 2.1.x writes the transcript's compaction record only after this
  // hook, so there the transcript would show no trigger, or an earlier compaction's.
  auto trigger = take_recorded_compact_trigger(env, id, sid);
  if (!trigger) trigger = compact_trigger(env, transcript);
  if (trigger == TRIGGER_AUTO) {
    log_hook(env, "compact(" + id +
                      ") trigger=auto — mid-turn boundary, no idle/redrive (the running turn's "
                      "next tool call, or its end, drains the park)");
    return;
  }
  if (!trigger) {
    // Hosts that write the compaction record after this hook, with no PreCompact registered:
    // a false idle is undone by the next tool call's busy mark, a false busy would strand the
    // endpoint until someone types.
    log_hook(env, "compact(" + id +
                      ") trigger UNDETERMINED — healing anyway (stuck-ACTIVE beats one queued stub "
                      "turn)");
  }
  mark_idle(env, id, sid);
  // Messages whose delivery turn the compaction swallowed: one self-send brings a drain.
  redrive_parked(env, id, "compact", COMPACT_REDRIVE_TEXT);
}

void export_identity(HookEnv& env, const std::string& sid, const Opt& anchor, const Opt& host_pid) {
  env.export_env("export QUOR_SESSION_ID=" + sid);
  const std::string option = adapter_option(env);
  env.export_env("export KIV_ADAPTER=" + option);
  env.export_env("export ZARU_ADAPTER_OPTION=" + option);
  if (anchor) {
    env.export_env("export KIV_HOST_PID=" + *anchor);
    return;
  }
  log_hook(env,
           "KIV_HOST_PID not exported — no claude ancestor in the process tree and dispatch "
           "host pid " +
               util::quote(host_pid.value_or("")) +
               " is not a plausible anchor (msys pseudo-init?); /zaru:live will fall back to "
               "a process-tree walk");
}

std::string brief_for(HookEnv& env, std::string_view verb, const Registration& reg,
                      const Opt& ambient, const std::string& sid) {
  if (verb == VERB_SEED) {
    const auto roster = out_if_started(env.run_core({.args = core::subnet_status()}));
    return has_peers(roster.value_or("")) ? no_perch_brief(env) : std::string();
  }
  if (reg.registered) {
    const std::string brief = perched_brief(env, *reg.registered, ambient.has_value());
    return append_resume(brief, psyche_download(env, *reg.registered, sid));
  }
  // The endpoint attribute names only the session's own id, never one whoami found.
  if (reg.skipped) return perch_unattempted_notice(env, verb, ambient, *reg.skipped);
  return perch_refused_notice(env, verb, ambient, reg.refusal);
}

}  // namespace

std::string_view register_verb(std::string_view source, bool has_id) {
  if (source == claude_code::SOURCE_CLEAR || source == claude_code::SOURCE_COMPACT) {
    return VERB_BOUNDARY;
  }
  return has_id ? VERB_BIND : VERB_SEED;
}

void on_session_start(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string source = json_str(payload, "source");
  const std::string cwd = json_str(payload, "cwd");
  const std::string transcript = json_str(payload, "transcript_path");
  // First of all: a prompt must never take this session for one activated mid-flight.
  record_session_start(env, payload, sid);

  if (const auto owner = nested_perch_owner(cwd)) {
    log_hook(env, "SessionStart(" + source + ") INERT — cwd sits inside " + *owner +
                      "'s zizuded/<id>/nested/ tree, so this is an inner session of that endpoint; "
                      "no seed, no bind, no boundary, no brief");
    return;
  }
  const Opt ambient = ambient_endpoint(env, cwd);
  const std::string_view verb = register_verb(source, ambient.has_value());
  if (ambient) close_latch(env, *ambient, source);

  // One reading of the process tree serves the seed and the export.
  const Opt host_pid = env.host_pid();
  const Opt anchor = resolve_anchor(env.host_anchor(), host_pid);

  const bool older_host = is_older_host(env, payload);
  if (ambient && !sid.empty() && !is_subagent(json_str(payload, "agent_type"))) {
    if (note_host_kind(env, *ambient, sid, older_host)) {
      skip_rename_on_older_host(env, *ambient, sid);
    }
  }
  const Registration reg = register_session(env, verb, source, ambient, sid, anchor, transcript,
                                            payload.is_object(), older_host);
  if (reg.registered) {
    persist_custody(env, *reg.registered, sid);
    if (!is_subagent(json_str(payload, "agent_type"))) {
      note_resumed_start(env, *reg.registered, sid, source, older_host);
    }
  }
  const bool awaits_retry = ambient && note_rotation_outcome(env, *ambient, verb, source, sid,
                                                             reg.registered.has_value());

  if (ambient && source == claude_code::SOURCE_CLEAR) {
    if (awaits_retry) {
      log_hook(env,
               "boundary(" + source + ") for " + *ambient +
                   " not registered — the idle mark, the rename and the wake fire WAIT for "
                   "the rotation, which this session's next prompt, tool call or turn end retries");
    } else {
      finish_wake_clear(env, *ambient, sid);
    }
  }
  if (ambient && source == claude_code::SOURCE_COMPACT) {
    heal_after_compact(env, *ambient, sid, transcript);
  }

  export_identity(env, sid, anchor, host_pid);
  if (is_subagent(json_str(payload, "agent_type"))) return;
  const std::string brief = brief_for(env, verb, reg, ambient, sid);
  if (brief.empty()) return;
  emit_capped_brief(env, brief, spill_path(env, sid));
}

}  // namespace hook
