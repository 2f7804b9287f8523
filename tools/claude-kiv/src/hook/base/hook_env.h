// The hook logic's one door to the world: every core run, file, clock, process fact,
// environment read and output goes through this interface, so the same handlers run against
// the real system and against a recording double in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/core_run.h"

namespace hook {

using Millis = std::uint64_t;

// A file read from a byte offset. The bytes stay raw: offsets taken from them (a transcript
// cursor) must count the file's own bytes, and decoding would change lengths. Readers decode.
struct ReadFrom {
  std::string bytes;
  std::uint64_t start = 0;  // the offset asked for, or 0 when the file was shorter than it
};

// Part of a file: the bytes asked for (fewer past its end) and the file's length at the read.
struct FileSpan {
  std::string bytes;
  std::uint64_t length = 0;
};

// The park files a drain left parked: how many, and some of their names, in arrival order (the
// oldest, and the newest when more were left).
struct ParkLeft {
  std::size_t count = 0;
  std::vector<std::string> names;
};

// The outcome of taking a state record's lock.
enum class StateLock : std::uint8_t {
  Held,         // this process holds it
  Busy,         // another holder kept it for the whole wait
  Unavailable,  // there is no lock to take (no state dir, or the lock file cannot be made)
};

class HookEnv {
 public:
  virtual ~HookEnv() = default;

  // Runs the kiv core once; the readings of the reply are in core_run.h.
  virtual CoreReply run_core(const CoreRun& run) = 0;

  // Output and diagnostics.
  virtual void emit(std::string_view text) = 0;
  // True once an emit of this invocation failed to reach the output: the context did not get
  // it, so callers must not treat the emission as delivered.
  virtual bool emit_failed() const { return false; }
  virtual void log(std::string_view line) = 0;

  // State files, relative to the adapter state dir ("state/...").
  virtual std::optional<std::string> read_state(std::string_view rel) = 0;
  virtual bool write_state(std::string_view rel, std::string_view text) = 0;
  // True when the record is gone, a missing one included.
  virtual bool remove_state(std::string_view rel) = 0;

  // The msg park: stage, emit, then commit. Hooks of one session can run at once, so a drain
  // holds the endpoint's drain lock from its listing until commit_park (which deletes exactly
  // the files it staged) or release_park (which leaves them for the next drain); a drain that
  // cannot get the lock in time stages nothing. Each parked message reaches one context.
  virtual std::vector<std::string> drain_park(std::string_view endpoint_id) = 0;
  virtual void commit_park(std::string_view endpoint_id) = 0;
  virtual void release_park(std::string_view endpoint_id) = 0;
  // The park files the endpoint's drain left parked because its byte budget or file limit was
  // spent: how many, and the names of the oldest and the newest of them.
  virtual ParkLeft park_left(std::string_view endpoint_id) = 0;
  // The names of the park files waiting for a drain, in arrival order.
  virtual std::vector<std::string> pending_park(std::string_view endpoint_id) = 0;

  // A state record that hooks running at once read, change and write back is guarded by an OS
  // lock beside it, "{rel}.lock": taken within `wait_ms` or not at all, held until unlock_state
  // or the end of this process, however it ends (a killed holder never leaves it stuck).
  virtual StateLock lock_state(std::string_view rel, std::uint64_t wait_ms) = 0;
  virtual void unlock_state(std::string_view rel) = 0;

  virtual bool write_file(const std::string& path, std::string_view text) = 0;
  virtual Millis now_ms() = 0;
  virtual std::uint32_t pid() = 0;
  virtual std::vector<std::string> prior_spills(const std::string& current_spill) = 0;
  virtual std::optional<ReadFrom> read_from(const std::string& path, std::uint64_t offset) = 0;
  // At most `max_bytes` bytes of a file from `offset`, for reading a long file piece by piece.
  virtual std::optional<FileSpan> read_span(const std::string& path, std::uint64_t offset,
                                            std::uint64_t max_bytes) = 0;
  // Entry names of a folder, unsorted; empty when it cannot be listed.
  virtual std::vector<std::string> list_dir(const std::string& path) = 0;
  virtual bool remove_file(const std::string& path) = 0;
  virtual std::optional<std::string> file_stamp(const std::string& path) = 0;
  // Starts this program again with `args`, left running on its own (nothing of this process's
  // streams, group or wait goes with it). False, with one sentence in `error`, when it did not.
  virtual bool start_detached_self(const std::vector<std::string>& args, std::string& error) = 0;
  virtual void sleep_ms(std::uint64_t ms) = 0;
  virtual void export_env(std::string_view line) = 0;
  virtual std::optional<std::string> var(const std::string& name) = 0;
  virtual std::optional<std::string> cached_option() { return std::nullopt; }
  virtual void cache_option(std::string_view /*value*/) {}
  // Core strings already fetched in this invocation, so each key costs at most one core run.
  virtual std::optional<std::string> cached_string(std::string_view /*key*/) {
    return std::nullopt;
  }
  virtual void cache_string(std::string_view /*key*/, std::string_view /*text*/) {}
  virtual std::optional<std::string> host_pid() = 0;
  virtual std::optional<std::string> host_anchor() = 0;
  virtual bool pid_alive(std::string_view pid) = 0;
  // The terminal the host runs in (a hook shares it), where it has a path another process can
  // open; and whether the program on such a terminal reads it key by key. None where that
  // cannot be told (Windows, no terminal).
  virtual std::optional<std::string> host_terminal() = 0;
  virtual std::optional<bool> terminal_reads_keys(const std::string& path) = 0;
  virtual std::string home() = 0;
  virtual std::size_t context_cap() = 0;
};

// Gives a taken state record lock back at the end of a scope.
class StateLockHold {
 public:
  StateLockHold(HookEnv& env, std::string_view rel, StateLock taken)
      : env_(env), rel_(rel), held_(taken == StateLock::Held) {}
  ~StateLockHold() {
    if (held_) env_.unlock_state(rel_);
  }
  StateLockHold(const StateLockHold&) = delete;
  StateLockHold& operator=(const StateLockHold&) = delete;

 private:
  HookEnv& env_;
  std::string_view rel_;
  bool held_;
};

}  // namespace hook
