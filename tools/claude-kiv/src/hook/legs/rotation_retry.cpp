#include "hook/legs/rotation_retry.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "claude_code/claude_code.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/context/briefs.h"
#include "hook/legs/registration.h"
#include "hook/legs/wake_marker.h"
#include "util/text.h"

namespace hook {

namespace {

// A hook that finds another one retrying waits this long at most, then leaves it to that one.
constexpr std::uint64_t ROTATION_LOCK_MS = 1000;
constexpr std::string_view ACCEPTED = "accepted";

struct PendingRotation {
  std::optional<std::uint64_t> first_refusal_ms;  // none in a record of the count-only form
  std::uint64_t retries = 0;
  std::string source;
  std::string sid;
  bool accepted = false;  // taken already; only the agent still has to be told
};

template <typename N>
bool parse_number(std::string_view text, N& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Cuts the first blank-separated word off `text`.
std::optional<std::string_view> take_word(std::string_view& text) {
  const auto end = text.find(' ');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view word = text.substr(0, end);
  text.remove_prefix(end + 1);
  return word;
}

std::optional<PendingRotation> parse_rotation(std::string_view text) {
  PendingRotation p;
  const auto version = take_word(text);
  if (version == "v2") {
    const auto first = take_word(text);
    if (!first) return std::nullopt;
    if (*first == ACCEPTED) {
      p.accepted = true;
      p.sid = std::string(text);
      return p.sid.empty() ? std::nullopt : std::optional(p);
    }
    std::uint64_t ms = 0;
    if (!parse_number(*first, ms)) return std::nullopt;
    p.first_refusal_ms = ms;
  } else if (version != "v1") {
    return std::nullopt;
  }
  // A record of the count-only form (an older adapter's) has no first refusal: its retries take
  // the first one of theirs as the outage's start.
  const auto retries = take_word(text);
  const auto source = take_word(text);
  // A count whose next attempt has no number (past 64 bits) is as unreadable as any garbage:
  // wrapped to 0 it would restart the count.
  if (!retries || !source || !parse_number(*retries, p.retries) ||
      p.retries == std::numeric_limits<std::uint64_t>::max()) {
    return std::nullopt;
  }
  p.source = std::string(*source);
  p.sid = std::string(text);
  if (p.sid.empty() ||
      (p.source != claude_code::SOURCE_CLEAR && p.source != claude_code::SOURCE_COMPACT)) {
    return std::nullopt;
  }
  return p;
}

std::uint64_t retry_budget_ms(HookEnv& env) {
  const auto var = env.var(std::string(ROTATION_RETRY_BUDGET_VAR));
  std::uint64_t seconds = 0;
  if (!var || !parse_number(util::trim(*var), seconds) ||
      seconds > std::numeric_limits<std::uint64_t>::max() / 1000) {
    return ROTATION_RETRY_BUDGET_MS;
  }
  return seconds * 1000;
}

std::string seconds(std::uint64_t ms) { return std::to_string(ms / 1000) + " s"; }

// A record that cannot be changed (an immutable file, a read-only mount) would be retried, or
// given up on, by every hook for ever. A record in a folder of its own stands in for it:
// "v1 {hash of the stuck record} {what it should say, or REMOVED}".
constexpr std::string_view STAND_IN_VERSION = "v1";
constexpr std::string_view REMOVED = "removed";

// What the record `stored` says: itself, or what its stand-in says it should (none: removed).
std::optional<std::string> effective_record(HookEnv& env, const std::string& id,
                                            const std::string& stored) {
  const auto stand_in = env.read_state(rotation_stand_in_rel(id));
  if (!stand_in) return stored;
  std::string_view rest = util::trim(*stand_in);
  if (take_word(rest) != STAND_IN_VERSION || take_word(rest) != content_hash_hex(stored)) {
    return stored;  // it stood in for another record
  }
  if (rest == REMOVED) return std::nullopt;
  return std::string(rest);
}

// Makes the record say `wanted` (none: removes it), `stored` being what it holds now (none: no
// record), and what it holds afterwards. True when it, or its stand-in, says `wanted`. The first
// time a record cannot be changed, one line says so.
bool set_record(HookEnv& env, const std::string& id, std::optional<std::string>& stored,
                const std::optional<std::string>& wanted) {
  const std::string rel = rotation_pending_rel(id);
  const std::string stand_rel = rotation_stand_in_rel(id);
  const auto stand_in = stored ? env.read_state(stand_rel) : std::nullopt;
  if (wanted ? env.write_state(rel, *wanted) : env.remove_state(rel)) {
    if (stand_in) env.remove_state(stand_rel);
    stored = wanted;
    return true;
  }
  if (!stored) return false;
  const std::string hash = content_hash_hex(*stored);
  std::string_view prior = stand_in ? util::trim(*stand_in) : std::string_view();
  const bool known = take_word(prior) == STAND_IN_VERSION && take_word(prior) == hash;
  const bool stood = env.write_state(stand_rel, std::string(STAND_IN_VERSION) + " " + hash + " " +
                                                    (wanted ? *wanted : std::string(REMOVED)));
  if (stood && known) return true;
  log_hook(env, "rotation retry record " + rel + " of " + id +
                    " cannot be changed or removed (an immutable file or a read-only folder?) — " +
                    (stood ? stand_rel +
                                 " stands in for it, so no hook retries or gives up on it twice; "
                                 "remove it once it can be"
                           : "nor can " + stand_rel +
                                 " stand in for it, so nothing retries it; remove it once it "
                                 "can be"));
  return stood;
}

}  // namespace

std::string rotation_record(std::uint64_t first_refusal_ms, std::uint64_t retries,
                            std::string_view source, std::string_view sid) {
  std::string out = "v2 " + std::to_string(first_refusal_ms) + " " + std::to_string(retries) + " ";
  out += source;
  out += ' ';
  out += sid;
  return out;
}

std::string rotation_accepted_record(std::string_view sid) {
  return "v2 " + std::string(ACCEPTED) + " " + std::string(sid);
}

bool note_rotation_outcome(HookEnv& env, const std::string& id, std::string_view verb,
                           const std::string& source, const std::string& sid, bool registered) {
  const std::string rel = rotation_pending_rel(id);
  auto stored = env.read_state(rel);
  if (registered) {
    if (stored) set_record(env, id, stored, std::nullopt);
    return false;
  }
  if (verb != VERB_BOUNDARY || sid.empty()) return false;
  if (!set_record(env, id, stored, rotation_record(env.now_ms(), 0, source, sid))) {
    log_hook(env, "could not remember the failed boundary(" + source + ") of " + id +
                      " — nothing will retry it; the session stays unregistered");
    return false;
  }
  return true;
}

std::string retry_failed_rotation(HookEnv& env, const util::Json& payload, std::string_view label,
                                  bool tells_agent) {
  const std::string sid = json_str(payload, "session_id");
  // A subagent's hooks mark nothing for their parent, and the retry's finish speaks for it.
  if (sid.empty() || is_subagent(json_str(payload, "agent_type"))) return {};
  const auto var = endpoint_id_var(env);
  if (!var) return {};
  const std::string& id = *var;
  const std::string rel = rotation_pending_rel(id);
  // The common case: nothing waits.
  if (!env.read_state(rel)) return {};

  const StateLock taken = env.lock_state(rel, ROTATION_LOCK_MS);
  if (taken == StateLock::Busy) return {};  // another hook of the session is retrying it
  const StateLockHold hold(env, rel, taken);
  auto stored = env.read_state(rel);
  if (!stored) return {};  // that other hook already settled it
  const auto record = effective_record(env, id, *stored);
  if (!record) return {};  // settled, though the record itself could not be removed
  const auto pending = parse_rotation(*record);
  if (!pending) {
    log_hook(env, "rotation retry record of " + id + " unreadable (" + util::quote(*record) +
                      ") — removed; nothing retries it");
    set_record(env, id, stored, std::nullopt);
    return {};
  }
  if (pending->sid != sid) return {};  // another session's rotation: its own hooks retry it
  if (pending->accepted) {
    if (!tells_agent) return {};
    set_record(env, id, stored, std::nullopt);
    return perch_restored_notice(env, id, sid);
  }

  const std::uint64_t now = env.now_ms();
  // Stamped ahead of this clock (a clock set back since, a forged record): an outage that never
  // grows would be retried by every hook for ever. It counts from now.
  const std::uint64_t first = std::min(pending->first_refusal_ms.value_or(now), now);
  const std::uint64_t attempt = pending->retries + 1;
  // The attempt is counted before it is made: a record that cannot say so, nor have a stand-in
  // say it, would have every later hook ask the core again.
  if (!set_record(env, id, stored, rotation_record(first, attempt, pending->source, sid))) {
    return {};
  }
  const std::uint64_t outage = now - first;
  const auto rotated = rotate_boundary(env, pending->source, id, sid, carrier_of(env, id));
  const std::string what = "boundary(" + pending->source + ") retry " + std::to_string(attempt) +
                           " at " + std::string(label) + " for " + id;
  if (!rotated) {
    const std::uint64_t budget = retry_budget_ms(env);
    if (outage >= budget) {
      log_hook(env, what + " FAILED: " + rotated.error() + " — GIVING UP after " + seconds(outage) +
                        " of refusals; the session stays unregistered and NOT reachable. To "
                        "recover once the core answers: resume the session (claude --resume " +
                        sid + ": its SessionStart binds " + id +
                        "), run /clear in it, or respawn the endpoint");
      set_record(env, id, stored, std::nullopt);
    } else {
      log_hook(env, what + " FAILED: " + rotated.error() + " — the next hook tries again (" +
                        seconds(outage) + " since the first refusal; retries stop after " +
                        seconds(budget) + ")");
    }
    return {};
  }
  log_hook(env, what + " ACCEPTED after " + seconds(outage) +
                    " — the session is registered; what waited for it follows");
  persist_custody(env, id, sid);
  set_record(env, id, stored,
             tells_agent ? std::nullopt : std::optional(rotation_accepted_record(sid)));
  if (pending->source == claude_code::SOURCE_CLEAR) {
    finish_wake_clear(env, id, sid, /*mark_idle_first=*/false);
  }
  return tells_agent ? perch_restored_notice(env, id, sid) : std::string();
}

}  // namespace hook
