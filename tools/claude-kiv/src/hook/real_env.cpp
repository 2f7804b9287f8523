/*
 * RealHookEnv carries out the hook environment's calls on the real machine: state records and
 * locks under the Claude home's state folder, core runs as child processes, the trace log,
 * parked-message drains and environment exports. Several calls share per-invocation state.
 * answer_room_ is one output budget spent across all core runs, and emit_failed_, set when stdout
 * cannot be written, stops commit_park from committing a drain. damaged_told_ and export_failed_
 * limit repeated failures to one log line. Without a Claude home, state calls report nothing or
 * failure, and log lines go to stderr only.
 */
#include "hook/real_env.h"

#include <algorithm>
#include <array>
#include <functional>
#include <thread>
#include <utility>

#include "claude_code/claude_code.h"
#include "claude_home/claude_home.h"
#include "hook/base/anchor.h"
#include "hook/base/core_cli.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/context/export_line.h"
#include "hook/context/spill.h"
#include "msg_park/folder.h"
#include "platform/file_lock.h"
#include "platform/platform.h"
#include "platform/program_search.h"
#include "util/path.h"
#include "util/text.h"

namespace hook {

namespace {

// Empty when the path has no parent.
std::string parent_folder(const std::string& path) {
  return std::string(util::parent_path(path).value_or(""));
}

// Reads a whole number of seconds from the variable, and only 1 to 86400 is used, turned into
// milliseconds. E.g. "90" gives 90000, while "0", "90000" or text that does not parse falls back
// to CORE_DEADLINE_MS.
std::uint64_t core_deadline_ms() {
  const auto text = platform::get_env(std::string(CORE_DEADLINE_VAR));
  const auto seconds = text ? util::parse_u64(util::trim(*text)) : std::nullopt;
  return seconds && *seconds > 0 && *seconds <= 24 * 3600 ? *seconds * 1000 : CORE_DEADLINE_MS;
}

}  // namespace

// Returns true only when log history was lost, which log() then reports at the head of its line.
// False means the log was short enough, was rolled to .1, or was put back.
bool roll_trace_file(const std::string& path, std::uint64_t limit) {
  const auto size = platform::file_size(path);
  if (!size || *size <= limit) return false;
  const std::string name(util::file_name_of(path));
  const std::string folder = path.substr(0, path.size() - name.size());  // with its separator
  // E.g. "/s/hook-trace.log" rolls to "/s/hook-trace.log.1".
  const std::string rolled = folder + (name.empty() ? "1" : name + ".1");
  // Take the log under a name of our own first: a hook rolling at the same moment may have
  // taken the full log already, and the fresh short one we might then take must not replace
  // the previous generation.
  const std::string taken =
      path + ".roll-" + std::to_string(platform::self_pid()) + "-" +
      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
  if (!platform::rename_replace(path, taken)) {
    // Still there and still too long (the system refused the rename): cutting beats growing.
    const auto still = platform::file_size(path);
    return still && *still > limit && platform::truncate_file(path);
  }
  // Measured again because the file taken may be a fresh log that another hook began after its own
  // roll.
  const auto taken_size = platform::file_size(taken);
  if (taken_size && *taken_size > limit) {
    // Success returns false: the old log now lives under .1 and nothing is lost.
    if (platform::rename_replace(taken, rolled)) return false;
    // The previous generation's name cannot be taken (a folder in the way, a file held open):
    // put back, the log would grow with every line and each line would cost a copy of it.
    if (!platform::remove_file(taken)) platform::truncate_file(taken);
    return true;
  }
  // A short log another roll had just begun: its lines go back to the live log.
  if (const auto lines = platform::read_file(taken)) platform::append_file(path, *lines, true);
  platform::remove_file(taken);
  return false;
}

// home_ stays empty when no Claude home is found in the environment, and every state, park and
// trace-file call checks it first.
RealHookEnv::RealHookEnv() : home_(claude_home::home_from_env()) {}

std::string RealHookEnv::state_dir() const { return home_ ? msg_park::state_folder(*home_) : ""; }

std::string RealHookEnv::park_dir(std::string_view endpoint_id) const {
  return home_ ? msg_park::park_folder(*home_, endpoint_id) : "";
}

// Each run's output cap is whatever is left of answer_room_, and afterwards the run's stdout and
// stderr bytes are taken off it, so all core runs of one invocation share one budget. E.g. with
// 1000 bytes left, a run that prints 300 leaves 700 for the next run.
CoreReply RealHookEnv::run_core(const CoreRun& run) {
  platform::ProcessSpec spec;
  spec.program = std::string(core::KIV_PROGRAM);
  spec.args = run.args;
  spec.stdin_text = run.stdin_text;
  spec.env_set = run.env_set;
  spec.env_remove = run.env_remove;
  const std::uint64_t deadline_ms = core_deadline_ms();
  spec.timeout_ms = deadline_ms;
  // A core that is a wrapper script must not leave its real program running past the deadline.
  spec.end_tree = true;
  const std::size_t room = answer_room_;
  spec.output_cap = room;
  auto r = platform::run_process(spec);
  // find_program is asked only after a failed start, to tell a missing program apart from other
  // start errors.
  if (!r.started && !platform::find_program(spec.program)) {
    // Only on this failing path: the search costs a successful run nothing.
    constexpr std::array<std::string_view, 2> SHIMS = {".cmd", ".bat"};
    // Looks for .cmd and .bat files of that name on PATH; the result goes into the not-found text.
    const auto shim = platform::find_file_on_path(spec.program, SHIMS, platform::get_env("PATH"));
    return CoreReply{.started = false, .start_error = not_found_text(shim)};
  }
  if (r.timed_out || r.over_cap) {
    std::string why =
        r.timed_out ? deadline_text(run.args, deadline_ms) : over_cap_text(run.args, room);
    log_hook(*this, why);
    // A timeout or an overflow comes back as a failed start carrying its reason, already logged
    // here.
    return CoreReply{.started = false, .start_error = std::move(why), .logged = true};
  }
  // min keeps the subtraction from going below zero.
  answer_room_ -= std::min(room, r.out.size() + r.err.size());
  return CoreReply{.started = r.started,
                   .start_error = std::move(r.start_error),
                   .status = r.exit_code,
                   .out = std::move(r.out),
                   .err = std::move(r.err)};
}

void RealHookEnv::emit(std::string_view text) {
  // The failed write is remembered for commit_park, which then leaves the drained messages parked.
  if (!platform::write_stdout(text)) emit_failed_ = true;
}

void RealHookEnv::log(std::string_view line) {
  // Every line goes to stderr; the trace file is written only when there is a Claude home.
  std::string text = escape_log_line(line);
  text += '\n';
  platform::write_stderr(text);
  if (!home_) return;
  const std::string dir = state_dir();
  const std::string path = dir + "/hook-trace.log";
  // Rolling is checked before every append, and a roll that lost history puts its notice at the
  // head of this same line.
  if (roll_trace_file(path, TRACE_LOG_CAP)) {
    text.insert(0, "claude-kiv hook: the trace log could not be rolled to " + path +
                       ".1 — its history was dropped\n");
  }
  // A failed append is retried once after creating the state folder owner-only, which covers a
  // folder that does not exist yet.
  if (!platform::append_file(path, text, /*owner_only=*/true)) {
    platform::create_dirs(dir, /*owner_only=*/true);
    platform::append_file(path, text, /*owner_only=*/true);
  }
}

std::optional<std::string> RealHookEnv::read_state(std::string_view rel) {
  if (!home_) return std::nullopt;
  const std::string path = state_dir() + "/" + std::string(rel);
  // Each record kind has its own size cap, taken from state_record_cap.
  const std::size_t cap = state_record_cap(rel);
  auto got = platform::read_small_file(path, cap);
  using platform::SmallReadOutcome;
  // A link standing in the record's place, or a record over its cap, is treated as missing.
  if (got.outcome == SmallReadOutcome::Linked || got.outcome == SmallReadOutcome::TooLong) {
    const std::string why = got.outcome == SmallReadOutcome::Linked
                                ? "a link stands in its place"
                                : "it holds more than " + std::to_string(cap) + " bytes";
    // One line for each record, however often this invocation reads it.
    if (damaged_told_.emplace(rel).second) {
      log_hook(*this, "state record " + util::quote(path) + " is DAMAGED (" + why +
                          ") and was not read — taken as missing");
    }
    return std::nullopt;
  }
  // A blank record counts as absent, so writing "" clears a record.
  if (got.outcome != SmallReadOutcome::Read || util::is_blank(got.text)) return std::nullopt;
  return std::move(got.text);
}

bool RealHookEnv::write_state(std::string_view rel, std::string_view text) {
  if (!home_) return false;
  const std::string path = state_dir() + "/" + std::string(rel);
  // On failure, the parent folder is created owner-only and the write is tried once more.
  if (platform::write_file_atomic(path, text)) return true;
  return platform::create_dirs(parent_folder(path), /*owner_only=*/true) &&
         platform::write_file_atomic(path, text);
}

bool RealHookEnv::remove_state(std::string_view rel) {
  if (!home_) return false;
  const std::string path = state_dir() + "/" + std::string(rel);
  // A file that is already gone counts as removed.
  return platform::remove_file(path) || !platform::exists(path);
}

msg_park::Log RealHookEnv::park_log() {
  return [this](std::string_view line) { log_hook(*this, line); };
}

std::vector<std::string> RealHookEnv::drain_park(std::string_view endpoint_id) {
  if (!home_) return {};
  // drains_ holds each drain until commit_park or release_park ends it.
  return drains_.drain(park_dir(endpoint_id), endpoint_id, park_log());
}

void RealHookEnv::commit_park(std::string_view endpoint_id) {
  // Only an endpoint with a held drain is committed, while the release below runs in every case.
  if (drains_.holds(endpoint_id)) {
    if (emit_failed_) {
      // The context never received these messages: they stay for the next drain.
      log_hook(*this, "SKIPPED park commit for " + util::quote(endpoint_id) +
                          " — the hook's output could not be written; the messages stay parked");
    } else {
      drains_.commit(endpoint_id, park_log());
    }
  }
  release_park(endpoint_id);
}

void RealHookEnv::release_park(std::string_view endpoint_id) { drains_.release(endpoint_id); }

ParkLeft RealHookEnv::park_left(std::string_view endpoint_id) {
  auto left = drains_.left(endpoint_id);
  return {left.count, std::move(left.names)};
}

std::vector<std::string> RealHookEnv::pending_park(std::string_view endpoint_id) {
  if (!home_) return {};
  return msg_park::pending(park_dir(endpoint_id));
}

// Locks are kept per rel in state_locks_; asking again for one this object already holds returns
// Held without taking another.
StateLock RealHookEnv::lock_state(std::string_view rel, std::uint64_t wait_ms) {
  if (!home_) return StateLock::Unavailable;
  const std::string key(rel);
  if (state_locks_.contains(key)) return StateLock::Held;
  const std::string path = state_dir() + "/" + key + ".lock";
  auto attempt = platform::try_lock_file(path);
  // Unavailable on the first try may mean a missing folder, so the folder is created and the lock
  // tried once more.
  if (attempt.outcome == platform::LockOutcome::Unavailable &&
      platform::create_dirs(parent_folder(path), /*owner_only=*/true)) {
    attempt = platform::try_lock_file(path);
  }
  // A lock held elsewhere is waited for up to wait_ms.
  if (attempt.outcome == platform::LockOutcome::Busy) {
    attempt = platform::lock_file_within(path, wait_ms);
  }
  switch (attempt.outcome) {
    case platform::LockOutcome::Held:
      state_locks_.emplace(key, std::move(attempt.lock));
      return StateLock::Held;
    case platform::LockOutcome::Busy:
      return StateLock::Busy;
    case platform::LockOutcome::Unavailable:
      break;
  }
  return StateLock::Unavailable;
}

void RealHookEnv::unlock_state(std::string_view rel) {
  if (const auto it = state_locks_.find(rel); it != state_locks_.end()) {
    state_locks_.erase(it);  // releases the lock
  }
}

// Unlike write_state, the folder is created without the owner-only flag, though the file itself is
// written owner-only.
bool RealHookEnv::write_file(const std::string& path, std::string_view text) {
  if (platform::write_file_atomic(path, text, /*owner_only=*/true)) return true;
  return platform::create_dirs(parent_folder(path)) &&
         platform::write_file_atomic(path, text, /*owner_only=*/true);
}

Millis RealHookEnv::now_ms() { return platform::now_ms(); }

std::uint32_t RealHookEnv::pid() { return platform::self_pid(); }

std::vector<std::string> RealHookEnv::prior_spills(const std::string& current_spill) {
  // A path without a folder lists the current directory.
  const std::string folder(util::parent_path(current_spill).value_or("."));
  const std::string current_name(util::file_name_of(current_spill));
  auto names = prior_spill_names(platform::list_dir(folder), current_name);
  // prior_spill_names returns bare names, and each one is joined back onto the folder.
  for (auto& n : names) n = platform::join_path(folder, n);
  return names;
}

// Returns the bytes from offset to the end together with the offset they start at. The caller must
// use the returned offset, which is 0 after a restart.
std::optional<ReadFrom> RealHookEnv::read_from(const std::string& path, std::uint64_t offset) {
  auto tail = platform::read_file_from(path, offset);
  if (!tail) return std::nullopt;
  if (offset > tail->length) {
    // The file shrank or was replaced: start again from its beginning.
    tail = platform::read_file_from(path, 0);
    if (!tail) return std::nullopt;
    return ReadFrom{std::move(tail->bytes), 0};
  }
  return ReadFrom{std::move(tail->bytes), offset};
}

std::optional<FileSpan> RealHookEnv::read_span(const std::string& path, std::uint64_t offset,
                                               std::uint64_t max_bytes) {
  auto got = platform::read_file_from(path, offset, max_bytes);
  if (!got) return std::nullopt;
  return FileSpan{std::move(got->bytes), got->length};
}

std::vector<std::string> RealHookEnv::list_dir(const std::string& path) {
  return platform::list_dir(path);
}

bool RealHookEnv::remove_file(const std::string& path) {
  return static_cast<bool>(platform::remove_file(path));
}

std::optional<std::string> RealHookEnv::file_stamp(const std::string& path) {
  return platform::file_stamp(path);
}

void RealHookEnv::sleep_ms(std::uint64_t ms) { platform::sleep_ms(ms); }

bool RealHookEnv::start_detached_self(const std::vector<std::string>& args, std::string& error) {
  const std::string self = platform::self_exe_path();
  // An empty self path is reported through error instead of starting a program with an empty name.
  if (self.empty()) {
    error = "this program's own path cannot be read";
    return false;
  }
  return platform::start_detached({.program = self, .args = args}, error);
}

void RealHookEnv::export_env(std::string_view line) {
  const auto file = platform::get_env(std::string(claude_code::ENV_FILE_VAR));
  const bool unset = !file || file->empty();
  // The line is appended whole to the file named by CLAUDE_ENV_FILE, and success returns at once.
  if (!unset && platform::append_whole_line(*file, shell_export_line(line) + "\n")) return;
  // std::exchange sets the flag and returns its old value, so only the first failing export of
  // this object is logged.
  if (std::exchange(export_failed_, true)) return;
  const std::string later = "; later exports of this run that fail are not logged again";
  // A set project-dir variable marks a run started by Claude Code that handed over no environment
  // file, and that case gets its own line.
  if (unset && platform::get_env(std::string(claude_code::PROJECT_DIR_VAR))) {
    // Started by a Claude Code that hands its hooks no environment file: before 2.0 none does.
    log_hook(*this,
             "SKIPPED export — this Claude Code version gives its hooks no environment file "
             "(CLAUDE_ENV_FILE is not set, as on 1.0.x; 2.0 and later set it for SessionStart); "
             "dropped " +
                 util::quote(line) + later);
    return;
  }
  if (unset) {
    log_hook(*this,
             "SKIPPED export — CLAUDE_ENV_FILE is not set; dropped " + util::quote(line) + later);
    return;
  }
  log_hook(*this,
           "FAILED export to " + util::quote(*file) + " — dropped " + util::quote(line) + later);
}

// The cache lives only as long as this object, and cache_string replaces any earlier value for the
// same key.
std::optional<std::string> RealHookEnv::cached_string(std::string_view key) {
  const auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

void RealHookEnv::cache_string(std::string_view key, std::string_view text) {
  strings_.insert_or_assign(std::string(key), std::string(text));
}

std::optional<std::string> RealHookEnv::var(const std::string& name) {
  return platform::get_env(name);
}

std::optional<std::string> RealHookEnv::host_pid() {
  const auto p = platform::parent_pid();
  if (!p) return std::nullopt;
  return std::to_string(*p);
}

std::optional<std::string> RealHookEnv::host_terminal() { return platform::controlling_terminal(); }

std::optional<bool> RealHookEnv::terminal_reads_keys(const std::string& path) {
  return platform::terminal_reads_keys(path);
}

std::optional<std::string> RealHookEnv::host_anchor() {
  // Searches the process table, starting from this process, for its session host.
  const auto anchor = find_session_host(process_rows(), platform::self_pid());
  if (!anchor) return std::nullopt;
  return std::to_string(*anchor);
}

bool RealHookEnv::pid_alive(std::string_view pid) {
  // Alive here means a live session host according to the process table, not merely a running pid.
  return pid_is_live_session_host(process_rows(), pid);
}

// Empty when there is no Claude home.
std::string RealHookEnv::home() { return home_.value_or(""); }

std::size_t RealHookEnv::context_cap() { return claude_code::CONTEXT_CAP; }

}  // namespace hook
