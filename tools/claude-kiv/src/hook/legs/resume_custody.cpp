#include "hook/legs/resume_custody.h"

#include <optional>
#include <vector>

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
#include "util/path.h"
#include "util/text.h"

namespace hook {

namespace {

// Words after the record's two fields.
// The last re-bind ran past the core's deadline: the core may hold the later id already.
constexpr std::string_view UNSURE = "unsure";
// The refusal of a hook the host did not make was logged: it is not logged again.
constexpr std::string_view TOLD = "told";

// The record: "{host process id} {session id the start bound}", then any of the words above.
struct Resumed {
  std::string host;
  std::string sid;
  bool unsure = false;
  bool told = false;
};

std::optional<Resumed> parse_resumed(std::string_view text) {
  std::vector<std::string_view> words;
  std::string_view rest = util::trim(text);
  while (!rest.empty()) {
    const auto blank = rest.find(' ');
    words.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest = util::trim(rest.substr(blank + 1));
  }
  if (words.size() < 2) return std::nullopt;
  Resumed r{std::string(words[0]), std::string(words[1])};
  if (!is_plausible_pid(r.host)) return std::nullopt;
  for (std::size_t i = 2; i < words.size(); ++i) {
    r.unsure = r.unsure || words[i] == UNSURE;
    r.told = r.told || words[i] == TOLD;
  }
  return r;
}

std::string resumed_text(const Resumed& r) {
  std::string text = r.host + " " + r.sid;
  if (r.unsure) text += " " + std::string(UNSURE);
  if (r.told) text += " " + std::string(TOLD);
  return text + "\n";
}

std::optional<Resumed> read_resumed(HookEnv& env, const std::string& rel) {
  const auto text = env.read_state(rel);
  return text ? parse_resumed(*text) : std::nullopt;
}

// Whether this hook runs in the host process the resumed start ran under, that process alive,
// outside the endpoint's nested tree.
bool same_host_session(HookEnv& env, const std::string& id, const Resumed& resumed,
                       const util::Json& payload) {
  if (in_own_nested_tree(json_str(payload, "cwd"), id)) return false;
  const auto anchor = env.host_anchor();
  return anchor && *anchor == resumed.host && env.pid_alive(resumed.host);
}

// Whether the host itself evidently made this hook's payload: the later hooks of a resumed 1.0.x
// session carry the transcript of the resumed session, named by its id, which exists once that
// session ran. A hook run by hand under the host (a tool call's command) names an id of its own.
bool host_made(HookEnv& env, const std::string& sid, const util::Json& payload) {
  const std::string transcript = json_str(payload, "transcript_path");
  return util::file_name_of(transcript) == sid + ".jsonl" && env.file_stamp(transcript);
}

// The record's lock, taken within the core's deadline by the first hook that finds it held;
// the hooks after it in the same stretch (until a hook takes the lock) do not wait again.
bool take_lock(HookEnv& env, const std::string& id, const std::string& rel) {
  const std::string waited = resumed_wait_rel(id);
  StateLock taken = env.lock_state(rel, 0);
  if (taken == StateLock::Busy && !env.read_state(waited)) {
    env.write_state(waited, std::to_string(env.now_ms()) + "\n");
    taken = env.lock_state(rel, CORE_DEADLINE_MS);
    if (taken == StateLock::Busy) {
      log_hook(env, "another process held " + rel + ".lock for " +
                        std::to_string(CORE_DEADLINE_MS / 1000) +
                        " s — this hook and the next ones go on without taking custody over for " +
                        id + ", and without waiting, until a hook gets the lock");
    }
  }
  if (taken == StateLock::Busy) return false;
  env.remove_state(waited);
  return true;
}

// Settles custody on `sid`: the proof written, the older-host record moved, one line.
void took_over(HookEnv& env, const std::string& id, const std::string& sid, const Resumed& from,
               const std::string& what, std::string_view how) {
  if (!env.write_state(sid_state_rel(id), sid)) {
    log_hook(env, "could not persist the session id for " + id +
                      " — the next /clear|compact rotation will lack its auth proof");
  }
  move_host_record(env, id, from.sid, sid);
  log_hook(env, what + " took custody over from " + from.sid +
                    " — this Claude Code (before 2.1) named " + from.sid +
                    " at SessionStart(resume) and " + sid +
                    " at its later hooks; same host process " + from.host + ", so " + id + " " +
                    std::string(how) + " " + sid);
}

}  // namespace

void note_resumed_start(HookEnv& env, const std::string& id, const std::string& sid,
                        std::string_view source, bool older_host) {
  const std::string rel = resumed_rel(id);
  env.remove_state(resumed_wait_rel(id));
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
  if (!seen) {
    env.remove_state(rel);
    return;
  }
  // A host that names the start's id again reports one id throughout: nothing to take over.
  if (seen->sid == sid) {
    if (host_made(env, sid, payload)) env.remove_state(rel);
    return;
  }
  if (!same_host_session(env, *id, *seen, payload)) return;

  if (!take_lock(env, *id, rel)) return;
  const StateLockHold hold(env, rel, StateLock::Held);
  auto resumed = read_resumed(env, rel);
  // Settled meanwhile by another hook of the session, or by a start that moved the endpoint on.
  if (!resumed || resumed->sid != seen->sid || resumed->host != seen->host) return;
  if (carrier_of(env, *id) != resumed->sid) {
    env.remove_state(rel);
    return;
  }
  const std::string what = "resumed session " + sid + " of " + *id + " at " + std::string(event);
  if (!host_made(env, sid, payload)) {
    if (resumed->told) return;
    resumed->told = true;
    env.write_state(rel, resumed_text(*resumed));
    log_hook(env, "a hook run under the host of " + *id + "'s resumed session names session " +
                      sid +
                      ", but no transcript of that session — not a hook Claude Code made "
                      "for it (one run by hand?), so it takes no custody over from " +
                      resumed->sid + "; the session's own later hooks still do");
    return;
  }
  // A re-bind that ran out of time may have been made: the core then answers for the later id.
  if (resumed->unsure && whoami_fallback(env, sid) == *id) {
    env.remove_state(rel);
    took_over(env, *id, sid, *resumed, what, "was already re-bound by the core to");
    return;
  }

  const CoreReply reply = env.run_core({.args = core::bind(*id, sid, resumed->sid)});
  if (!reply.started) {
    const std::string why = failure_text(reply);
    // A missing core made nothing; one past its deadline may have.
    resumed->unsure = resumed->unsure || !is_not_found(why);
    env.write_state(rel, resumed_text(*resumed));
    log_hook(env, what + " could not take custody over from " + resumed->sid +
                      ": the core could not be asked: " + why +
                      " — the session's next hook tries again");
    return;
  }
  env.remove_state(rel);
  if (reply.status != 0) {
    log_hook(env, what + " could not take custody over from " + resumed->sid +
                      ": the re-bind was refused: " + failure_text(reply) +
                      " — its hooks stay without custody until it is resumed again or the "
                      "endpoint respawns");
    return;
  }
  took_over(env, *id, sid, *resumed, what, "is re-bound to");
}

}  // namespace hook
