/*
 * Keeps a per-endpoint record of a boundary rotation the core refused at SessionStart, and retries
 * it from later hooks of the same session. note_rotation_outcome writes the record with a zero
 * count, or empties it once a registration is taken. retry_failed_rotation re-reads the record
 * under its state lock, calls rotate_boundary, and then either rewrites the count, empties the
 * record, or writes custody. The record is the only state the two share, in the one-line form
 * rotation_record builds; an empty record means nothing waits.
 */
#include "hook/rotation_retry.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "claude_code/claude_code.h"
#include "hook/identity.h"
#include "hook/payload.h"
#include "hook/registration.h"
#include "hook/state_paths.h"
#include "hook/trace.h"

namespace hook {

namespace {

// A hook that finds another one retrying waits this long at most, then leaves it to that one.
constexpr std::uint64_t ROTATION_LOCK_MS = 1000;

struct PendingRotation {
  unsigned retries = 0;
  std::string source;
  std::string sid;
};

// Accepts only "v1 {count} {source} {sid}" with a decimal count, a clear or compact source and a
// non-empty sid, which is the whole remainder, spaces included. For example, "v1 2 compact s 9"
// gives retries 2 and sid "s 9", while "v1 -1 clear s" and "v1  clear s" give nothing.
std::optional<PendingRotation> parse_rotation(std::string_view text) {
  if (!text.starts_with("v1 ")) return std::nullopt;
  text.remove_prefix(3);
  const auto count_end = text.find(' ');
  if (count_end == std::string_view::npos) return std::nullopt;
  PendingRotation p;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + count_end, p.retries);
  if (ec != std::errc() || end != text.data() + count_end) return std::nullopt;
  text.remove_prefix(count_end + 1);
  const auto source_end = text.find(' ');
  if (source_end == std::string_view::npos) return std::nullopt;
  p.source = std::string(text.substr(0, source_end));
  p.sid = std::string(text.substr(source_end + 1));
  if (p.sid.empty() ||
      (p.source != claude_code::SOURCE_CLEAR && p.source != claude_code::SOURCE_COMPACT)) {
    return std::nullopt;
  }
  return p;
}

}  // namespace

std::string rotation_record(unsigned retries, std::string_view source, std::string_view sid) {
  std::string out = "v1 " + std::to_string(retries) + " ";
  out += source;
  out += ' ';
  out += sid;
  return out;
}

bool note_rotation_outcome(HookEnv& env, const std::string& id, std::string_view verb,
                           const std::string& source, const std::string& sid, bool registered) {
  const std::string rel = rotation_pending_rel(id);
  // A taken registration empties the record rather than removing it, writing only when something
  // waited, so the common case costs one read.
  if (registered) {
    if (const auto waiting = env.read_state(rel); waiting && !waiting->empty()) {
      env.write_state(rel, "");
    }
    return false;
  }
  if (verb != VERB_BOUNDARY || sid.empty()) return false;
  // A fresh failure starts the count at zero, replacing any older record for this endpoint.
  if (!env.write_state(rel, rotation_record(0, source, sid))) {
    log_hook(env, "could not remember the failed boundary(" + source + ") of " + id +
                      " — nothing will retry it; the session stays unregistered");
    return false;
  }
  return true;
}

void retry_failed_rotation(HookEnv& env, const util::Json& payload, std::string_view label) {
  const std::string sid = json_str(payload, "session_id");
  // A subagent's hooks mark nothing for their parent, and the retry may mark the endpoint idle.
  if (sid.empty() || is_subagent(json_str(payload, "agent_type"))) return;
  const auto var = env.var("KIV_ENDPOINT_ID");
  if (!var || var->empty()) return;
  const std::string& id = *var;
  const std::string rel = rotation_pending_rel(id);
  // The common case: nothing waits (no record, or one a settled rotation emptied).
  if (const auto waiting = env.read_state(rel); !waiting || waiting->empty()) return;

  // The read above only spares the lock in the common case; the record is read again under the
  // lock because another hook may have settled or advanced it meanwhile. Only Busy stops here.
  const StateLock taken = env.lock_state(rel, ROTATION_LOCK_MS);
  if (taken == StateLock::Busy) return;  // another hook of the session is retrying it
  const StateLockHold hold(env, rel, taken);
  const auto record = env.read_state(rel);
  if (!record || record->empty()) return;  // that other hook already settled it
  const auto pending = parse_rotation(*record);
  if (!pending) {
    env.write_state(rel, "");
    return;
  }
  if (pending->sid != sid) return;  // another session's rotation: its own hooks retry it

  // With ROTATION_RETRIES at 5, a record at 0 makes attempt 1 and one at 4 makes attempt 5, which
  // gives up, so at most five retries follow the failure.
  const unsigned attempt = pending->retries + 1;
  const auto rotated = rotate_boundary(env, pending->source, id, sid, carrier_of(env, id));
  const std::string what = "boundary(" + pending->source + ") retry " + std::to_string(attempt) +
                           "/" + std::to_string(ROTATION_RETRIES) + " at " + std::string(label) +
                           " for " + id;
  if (!rotated) {
    if (attempt >= ROTATION_RETRIES) {
      log_hook(env, what + " FAILED: " + rotated.error() +
                        " — GIVING UP; the session stays unregistered until the endpoint "
                        "respawns");
      env.write_state(rel, "");
    } else {
      log_hook(env, what + " FAILED: " + rotated.error() + " — the next hook tries again");
      env.write_state(rel, rotation_record(attempt, pending->source, sid));
    }
    return;
  }
  log_hook(env, what + " ACCEPTED — the session is registered; what waited for it follows");
  // Custody is written before the record is emptied, and the wake/clear loop is finished last,
  // only for a clear.
  persist_custody(env, id, sid);
  env.write_state(rel, "");
  if (pending->source == claude_code::SOURCE_CLEAR) finish_wake_clear(env, id, sid);
}

}  // namespace hook
