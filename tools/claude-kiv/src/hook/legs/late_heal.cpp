/*
 * Keeps a newline-separated state list of the sessions whose SessionStart ran under this adapter,
 * and uses it to spot a session activated mid-flight. record_session_start appends to the list
 * under a state lock. late_activation_heal checks eligibility, then stamps the session in a
 * separate state record before anything else. It then resolves the host anchor, asks the core to
 * seed the session, and returns one of three notices. The notice builders fill fixed texts through
 * the {0} and {1} substitution in fill.
 */
#include "hook/legs/late_heal.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "hook/base/anchor.h"
#include "hook/base/core_cli.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "util/text.h"

namespace hook {

namespace {

// A variable that is unset and one set to the empty text are treated alike.
bool set_and_not_empty(HookEnv& env, const std::string& name) {
  const auto v = env.var(name);
  return v && !v->empty();
}

// The fixed texts name the session and the anchor in several places: {0} and {1}.
std::string fill(std::string_view pattern, std::string_view sid, std::string_view anchor) {
  std::string out;
  // The reservation only guesses room for about eight substitutions of each value; more simply
  // grow the string.
  out.reserve(pattern.size() + 8 * (sid.size() + anchor.size()));
  std::size_t i = 0;
  while (i < pattern.size()) {
    // substr clamps at the end, so a brace near the end is copied as it stands. Any placeholder
    // other than {0} or {1} is copied literally.
    if (pattern.substr(i, 3) == "{0}") {
      out += sid;
      i += 3;
    } else if (pattern.substr(i, 3) == "{1}") {
      out += anchor;
      i += 3;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

// Session ids are sanitised like every state name, so no id can break the one-a-line record.
std::vector<std::string> recorded_starts(HookEnv& env) {
  std::vector<std::string> ids;
  const std::string text = env.read_state(SESSION_STARTS_REL).value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    // A last line with no trailing newline is still read, a trailing carriage return is stripped,
    // and blank lines are skipped. For example, "a\r\n\nb" gives "a" and "b".
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) ids.push_back(std::move(line));
    start = end + 1;
  }
  return ids;
}

// How long a SessionStart waits for another one rewriting the record: short, as every start
// waits on it; past it the record is rewritten anyway (an entry another start adds at that very
// moment may then be lost, which costs that session one needless heal, never a message).
constexpr std::uint64_t SESSION_STARTS_LOCK_MS = 2000;

}  // namespace

void record_session_start(HookEnv& env, const util::Json& payload, std::string_view sid) {
  // Subagents and empty session ids are never recorded, matching the first test in
  // late_heal_eligible.
  if (sid.empty() || is_subagent(json_str(payload, "agent_type"))) return;
  // A hosted session is never eligible for the heal, so it needs no record.
  if (endpoint_id_var(env)) return;
  const std::string key = sanitize_state_id(sid);
  if (key.empty()) return;
  // The lock's outcome is not checked: as SESSION_STARTS_LOCK_MS describes, once the wait runs out
  // the record is rewritten anyway.
  const StateLockHold hold(env, SESSION_STARTS_REL,
                           env.lock_state(SESSION_STARTS_REL, SESSION_STARTS_LOCK_MS));
  std::vector<std::string> ids = recorded_starts(env);
  // Erasing and then appending moves a session that starts again to the newest end. It is never
  // listed twice, and it becomes the last to be forgotten.
  std::erase(ids, key);
  ids.push_back(key);
  // Only the newest SESSION_STARTS_KEPT entries are written back. For example, 257 ids after the
  // append give drop = 1, so the oldest entry is left out.
  const std::size_t drop = ids.size() > SESSION_STARTS_KEPT ? ids.size() - SESSION_STARTS_KEPT : 0;
  std::string text;
  for (std::size_t i = drop; i < ids.size(); ++i) {
    text += ids[i];
    text += '\n';
  }
  // A failed write is only logged, so this session will later look unregistered and may receive
  // one needless heal.
  if (!env.write_state(SESSION_STARTS_REL, text)) {
    log_hook(env, "could not record the SessionStart of session " + std::string(sid) +
                      " — its first prompt will take it for a session activated mid-flight");
  }
}

bool session_start_ran(HookEnv& env, std::string_view sid) {
  // The lookup uses the same sanitised key that record_session_start stores. An id that sanitises
  // to empty is never found, so it counts as not started.
  const std::string key = sanitize_state_id(sid);
  if (key.empty()) return false;
  const auto ids = recorded_starts(env);
  return std::find(ids.begin(), ids.end(), key) != ids.end();
}

bool late_heal_eligible(HookEnv& env, const util::Json& payload, std::string_view sid) {
  if (sid.empty() || is_subagent(json_str(payload, "agent_type"))) return false;
  if (endpoint_id_var(env)) return false;
  // A non-empty exported session id shows that the environment already carries the registration,
  // so no heal is needed.
  if (set_and_not_empty(env, "QUOR_SESSION_ID")) return false;
  return !session_start_ran(env, sid);
}

std::string late_activation_heal(HookEnv& env, const util::Json& payload, std::string_view sid) {
  if (!late_heal_eligible(env, payload, sid)) return {};
  // The heal stamp holds a single session id, the last one healed. A repeat turn of that session
  // returns the empty text, and a different session's heal overwrites the stamp.
  if (env.read_state(LATE_HEAL_REL).value_or("") == sid) return {};
  // Written before anything else, so the heal happens once per session whatever comes of it.
  env.write_state(LATE_HEAL_REL, sid);
  const auto host = env.host_pid();
  // Without a resolvable anchor the session cannot be seeded in place, so only the restart notice
  // is left.
  const auto anchor = resolve_anchor(env.host_anchor(), host);
  if (!anchor) {
    log_hook(env, "LATE_ACTIVATION UNHEALABLE — session " + std::string(sid) +
                      " never ran SessionStart under this adapter and no claude anchor resolves "
                      "(dispatch host pid " +
                      util::quote(host.value_or("")) +
                      "); a perch bound from here would take a synthetic session id and its "
                      "digest would stay empty");
    return late_activation_restart_notice(sid);
  }
  // Seeding goes through the core CLI. A refusal yields the failed notice, which still carries the
  // anchor for manual bringup. Success yields the partial notice.
  const auto seeded = checked_out(env.run_core({.args = core::seed(*anchor, sid)}));
  if (!seeded) {
    log_hook(env, "LATE_ACTIVATION heal FAILED — session " + std::string(sid) +
                      " never ran SessionStart under this adapter (activated mid-flight); the seed "
                      "on anchor " +
                      *anchor + " was refused: " + seeded.error());
    return late_activation_seed_failed_notice(sid, *anchor);
  }
  log_hook(env, "LATE_ACTIVATION heal — session " + std::string(sid) +
                    " never ran SessionStart under this adapter (activated mid-flight); seeded on "
                    "anchor " +
                    *anchor);
  return late_activation_partial_notice(sid, *anchor);
}

// Used after a successful seed. The session is registered, but its environment stays without the
// values, so they are spelled out for bringup.
std::string late_activation_partial_notice(std::string_view sid, std::string_view anchor) {
  return fill(
      "<zaru_late_activation session=\"{0}\" healed=\"partial\">\nThis Claude Code session "
      "started BEFORE the kivc adapter was active, so its SessionStart registration never ran. "
      "The adapter has now seeded the session, but it CANNOT write the session env mid-session, "
      "so `$QUOR_SESSION_ID` and `$KIV_HOST_PID` stay EMPTY here for the rest of this session's "
      "life.\nThat matters at ONE moment: perch bringup. Without the session id in its env, core "
      "binds the perch to a synthetic session id (`sess-<pid>-<nanos>`), and that perch's digest "
      "can never locate a transcript — the endpoint reads as silent, with no error on either "
      "side. So wherever a bringup command reads them, substitute these VERBATIM: "
      "QUOR_SESSION_ID={0} · KIV_HOST_PID={1}. `/zaru:ready` and `/zaru:live` will restate the "
      "exact command when you invoke them.\n</zaru_late_activation>",
      sid, anchor);
}

std::string late_activation_seed_failed_notice(std::string_view sid, std::string_view anchor) {
  return fill(
      "<zaru_late_activation session=\"{0}\" healed=\"failed\">\nThis Claude Code session "
      "started BEFORE the kivc adapter was active, so its SessionStart registration never ran. "
      "The adapter tried to seed the session on anchor {1}, but the core REFUSED the seed (see "
      "the hook log), so the session is still unregistered; and it CANNOT write the session env "
      "mid-session, so `$QUOR_SESSION_ID` and `$KIV_HOST_PID` stay EMPTY here for the rest of "
      "this session's life.\nAt perch bringup, wherever a bringup command reads them, substitute "
      "these VERBATIM: QUOR_SESSION_ID={0} · KIV_HOST_PID={1}. `/zaru:ready` and `/zaru:live` "
      "will restate the exact command, seed included, when you invoke them. A RESTART (a fresh "
      "session registers itself) is the other cure.\n</zaru_late_activation>",
      sid, anchor);
}

// No anchor exists here, so the empty text is passed for {1}; the text contains no {1} to fill.
std::string late_activation_restart_notice(std::string_view sid) {
  return fill(
      "<zaru_late_activation session=\"{0}\" healed=\"false\">\nRESTART REQUIRED. This Claude "
      "Code session started BEFORE the kivc adapter was active, so its SessionStart registration "
      "never ran, and no `claude` process anchor resolves from here — the adapter cannot register "
      "the session in place.\nUntil a FRESH session is started, do NOT bring a perch up from "
      "this one: `/zaru:ready` and `/zaru:live` would bind to a synthetic session id, and that "
      "perch's digest stays empty for good with no error on either side. `/reload-plugins` does "
      "NOT fix this — it reloads the hooks and skills (which is why everything else looks "
      "healthy) but never re-runs SessionStart. Neither does `/clear`.\n</zaru_late_activation>",
      sid, "");
}

// Fills {0} and {1} repeatedly inside the command lines it spells out, so both values appear
// verbatim wherever a bringup command needs them.
std::string late_activation_bringup_notice(std::string_view sid, std::string_view anchor) {
  return fill(
      "<zaru_late_activation_bringup session=\"{0}\">\nThis session is UNREGISTERED (activated "
      "mid-flight — no SessionStart ran), so it carries no `$QUOR_SESSION_ID`. Bringup must pass "
      "the session id EXPLICITLY or core binds the perch to a synthetic id (`sess-<pid>-<nanos>`) "
      "whose digest can never find a transcript — a silent endpoint, no error either side.\nONE "
      "tool call — Monitor · persistent: true · description: \"« kiv event »\" · command:\n"
      "QUOR_SESSION_ID={0} kiv ready <id> --subnet <name>\n(`<id>` = the id the operator gave; "
      "drop `--subnet` on a single-subnet node.)\nGoing LIVE instead of ready, same rule, one "
      "chained command:\nkiv api seed --pid {1} --session-id {0} && kiv api --adapter claude-kiv "
      "listen <id> --parent-pid {1} --session-id {0} --subnet <name>\nThe other cure is a "
      "RESTART: a fresh session registers itself and needs none of this.\n"
      "</zaru_late_activation_bringup>",
      sid, anchor);
}

}  // namespace hook
