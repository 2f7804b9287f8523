#include "hook/legs/older_host.h"

#include <optional>

#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/park_redrive.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view WAITING = "waiting";
constexpr std::uint64_t RECORD_LOCK_WAIT_MS = 1000;

// The record: "{sid}" for a session on an older host, "{sid} waiting {ms}" while its parked
// messages wait for the redrive, {ms} being when the detached wait was left behind.
struct HostRecord {
  std::string sid;
  bool waiting = false;
  std::uint64_t since_ms = 0;
};

std::optional<HostRecord> read_record(HookEnv& env, std::string_view id) {
  const auto text = env.read_state(older_host_rel(id));
  if (!text) return std::nullopt;
  std::vector<std::string_view> words;
  std::string_view rest = util::trim(*text);
  while (!rest.empty()) {
    const auto blank = rest.find(' ');
    words.push_back(rest.substr(0, blank));
    if (blank == std::string_view::npos) break;
    rest = util::trim(rest.substr(blank + 1));
  }
  if (words.empty()) return std::nullopt;
  HostRecord r{std::string(words[0])};
  if (words.size() >= 3 && words[1] == WAITING) {
    r.waiting = true;
    r.since_ms = util::parse_u64(words[2]).value_or(0);
  }
  return r;
}

// Whether session `sid`'s messages still wait for their redrive.
bool is_waiting(HookEnv& env, std::string_view id, std::string_view sid) {
  const auto record = read_record(env, id);
  return record && record->sid == sid && record->waiting;
}

// Clears the waiting mark of session `sid`; true when this caller was the one to clear it.
bool take_mark(HookEnv& env, const std::string& id, std::string_view sid) {
  const auto seen = read_record(env, id);
  if (!seen || seen->sid != sid || !seen->waiting) return false;
  const std::string rel = older_host_rel(id);
  const StateLock taken = env.lock_state(rel, RECORD_LOCK_WAIT_MS);
  const StateLockHold hold(env, rel, taken);
  // Busy: the holder is taking it.
  if (taken == StateLock::Busy) return false;
  const auto record = read_record(env, id);
  if (!record || record->sid != sid || !record->waiting) return false;
  if (!env.write_state(rel, std::string(sid) + "\n")) env.remove_state(rel);
  return true;
}

}  // namespace

bool is_older_host(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const auto named = env.var(std::string(HOST_SESSION_VAR));
  return sid.empty() || !named || *named != sid;
}

bool note_host_kind(HookEnv& env, const std::string& id, const std::string& sid, bool older) {
  const std::string rel = older_host_rel(id);
  const auto record = read_record(env, id);
  if (!older) {
    if (record) env.remove_state(rel);
    return false;
  }
  // A resumed session keeps its mark: the wait left behind for it may still be running.
  if (record && record->sid == sid) return false;
  env.write_state(rel, sid + "\n");
  return true;
}

bool host_names_sessions(HookEnv& env, std::string_view id, std::string_view sid) {
  const auto record = read_record(env, id);
  return !record || record->sid != sid;
}

void move_host_record(HookEnv& env, const std::string& id, std::string_view from,
                      std::string_view to) {
  const std::string rel = older_host_rel(id);
  const StateLock taken = env.lock_state(rel, RECORD_LOCK_WAIT_MS);
  const StateLockHold hold(env, rel, taken);
  const auto record = read_record(env, id);
  if (!record || record->sid != from) return;
  std::string text(to);
  if (record->waiting) text += " " + std::string(WAITING) + " " + std::to_string(record->since_ms);
  env.write_state(rel, text + "\n");
}

void defer_redrive(HookEnv& env, const std::string& id, const std::string& sid,
                   std::string_view label) {
  const std::vector<std::string> pending = env.pending_park(id);
  if (pending.empty()) return;
  const std::string lead = std::string(label) + " " + id + ": " + parked_count_text(pending.size());
  const std::string rel = older_host_rel(id);
  const StateLock taken = env.lock_state(rel, RECORD_LOCK_WAIT_MS);
  const StateLockHold hold(env, rel, taken);
  const Millis now = env.now_ms();
  if (const auto record = read_record(env, id);
      record && record->sid == sid && record->waiting &&
      now < record->since_ms + 2 * OLDER_HOST_READY_WAIT_MS) {
    log_hook(env, lead + " already wait for this session's redrive; no second wait is started");
    return;
  }
  if (!env.write_state(rel, sid + " " + std::string(WAITING) + " " + std::to_string(now) + "\n")) {
    log_hook(env, lead + " WAIT for a typed prompt — this host takes no typed input yet and " +
                      rel + " cannot be written, so nothing can ask for their redrive later");
    return;
  }
  std::string error;
  std::vector<std::string> wait = {"hook", std::string(READY_WAIT_WORD), id, sid,
                                   std::to_string(OLDER_HOST_READY_WAIT_MS)};
  const auto terminal = env.host_terminal();
  if (terminal) wait.push_back(*terminal);
  const bool started = env.start_detached_self(wait, error);
  const std::string why =
      " WAIT — this host (its hooks' environment names no CLAUDE_CODE_SESSION_ID of this "
      "session: Claude Code before 2.1) takes typed input only seconds after this hook, so the "
      "redrive is asked once it does: ";
  if (started && terminal) {
    log_hook(env, lead + why + "once its terminal " + *terminal +
                      " reads keys (at the end of its warm-up at the soonest, within " +
                      std::to_string(OLDER_HOST_LONGEST_WAIT_MS / 1000) + " s)");
  } else if (started) {
    log_hook(env, lead + why + "at the end of its warm-up or in " +
                      std::to_string(OLDER_HOST_READY_WAIT_MS / 1000) + " s");
  } else {
    log_hook(env, lead + why +
                      "at the end of its warm-up, else by the next prompt (the wait could not " +
                      "start: " + error + ")");
  }
}

void follow_older_host_start(HookEnv& env, std::string_view event, const util::Json& payload) {
  if (event == "SessionStart" || event == "SubagentStart") return;
  const auto id = endpoint_id_var(env);
  if (!id) return;
  const std::string sid = json_str(payload, "session_id");
  if (sid.empty()) return;
  // The common case costs one small read.
  if (!is_waiting(env, *id, sid)) return;
  // The warm-up subagents end about when the host reads its input box; on a loaded machine
  // before it drew its first screen, and a ctrl+s typed then would freeze it. While its terminal
  // still reads whole lines the wait left behind asks instead.
  if (event == "SubagentStop") {
    if (const auto terminal = env.host_terminal();
        terminal && env.terminal_reads_keys(*terminal) == false) {
      return;
    }
  }
  if (!take_mark(env, *id, sid)) return;
  if (event == "SubagentStop") {
    redrive_parked(env, *id, "SubagentStop after the start", PARK_REDRIVE_TEXT,
                   RedriveAsk::IdleAgain);
  }
}

void run_ready_wait(HookEnv& env, const std::vector<std::string>& words) {
  const auto ms = words.size() == 3 || words.size() == 4 ? util::parse_u64(words[2]) : std::nullopt;
  if (!ms || words[0].empty() || words[1].empty() || (words.size() == 4 && words[3].empty())) {
    log_hook(env, std::string(READY_WAIT_WORD) +
                      " takes an endpoint id, a session id, milliseconds and the host's terminal "
                      "where it has one — nothing asked");
    return;
  }
  std::uint64_t waited = 0;
  bool told = false;  // the terminal told when the host reads keys, or the longest wait passed
  if (words.size() == 4) {
    // Looks at the terminal until the host reads it key by key, twice in a row; a terminal that
    // can no longer be looked at leaves the rest to the time alone.
    int keyed = 0;
    while (keyed < 2 && waited < OLDER_HOST_LONGEST_WAIT_MS) {
      env.sleep_ms(TERMINAL_LOOK_MS);
      waited += TERMINAL_LOOK_MS;
      const auto reads = env.terminal_reads_keys(words[3]);
      if (!reads) break;
      keyed = *reads ? keyed + 1 : 0;
      // Taken by a later hook of the session (a typed prompt): nothing is left to ask.
      if (!is_waiting(env, words[0], words[1])) return;
    }
    told = keyed >= 2 || waited >= OLDER_HOST_LONGEST_WAIT_MS;
    if (keyed < 2 && told) {
      log_hook(env, "startup wait(" + words[0] + "): the terminal " + words[3] +
                        " still reads whole lines after " +
                        std::to_string(OLDER_HOST_LONGEST_WAIT_MS / 1000) +
                        " s; the redrive is asked all the same");
    }
  }
  if (!told && waited < *ms) env.sleep_ms(*ms - waited);
  if (!take_mark(env, words[0], words[1])) return;
  redrive_parked(env, words[0], "startup wait", PARK_REDRIVE_TEXT, RedriveAsk::IdleAgain);
}

}  // namespace hook
