// The HookEnv the `hook` subcommand builds: the real core CLI, files under the home folder,
// the system clock and process table.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hook/base/hook_env.h"
#include "msg_park/drain.h"
#include "platform/file_lock.h"

namespace hook {

// Trace log cap: past it the log is rolled to one previous generation.
inline constexpr std::uint64_t TRACE_LOG_CAP = 1024 * 1024;

class RealHookEnv final : public HookEnv {
 public:
  RealHookEnv();

  CoreReply run_core(const CoreRun& run) override;
  void emit(std::string_view text) override;
  void log(std::string_view line) override;
  std::optional<std::string> read_state(std::string_view rel) override;
  bool write_state(std::string_view rel, std::string_view text) override;
  bool remove_state(std::string_view rel) override;
  std::vector<std::string> drain_park(std::string_view endpoint_id) override;
  void commit_park(std::string_view endpoint_id) override;
  void release_park(std::string_view endpoint_id) override;
  ParkLeft park_left(std::string_view endpoint_id) override;
  std::vector<std::string> pending_park(std::string_view endpoint_id) override;
  StateLock lock_state(std::string_view rel, std::uint64_t wait_ms) override;
  void unlock_state(std::string_view rel) override;
  bool write_file(const std::string& path, std::string_view text) override;
  Millis now_ms() override;
  std::uint32_t pid() override;
  std::vector<std::string> prior_spills(const std::string& current_spill) override;
  std::optional<ReadFrom> read_from(const std::string& path, std::uint64_t offset) override;
  std::optional<FileSpan> read_span(const std::string& path, std::uint64_t offset,
                                    std::uint64_t max_bytes) override;
  std::vector<std::string> list_dir(const std::string& path) override;
  bool remove_file(const std::string& path) override;
  std::optional<std::string> file_stamp(const std::string& path) override;
  void sleep_ms(std::uint64_t ms) override;
  bool start_detached_self(const std::vector<std::string>& args, std::string& error) override;
  void export_env(std::string_view line) override;
  std::optional<std::string> var(const std::string& name) override;
  std::optional<std::string> cached_option() override { return option_; }
  void cache_option(std::string_view value) override { option_ = std::string(value); }
  std::optional<std::string> cached_string(std::string_view key) override;
  void cache_string(std::string_view key, std::string_view text) override;
  std::optional<std::string> host_pid() override;
  std::optional<std::string> host_terminal() override;
  std::optional<bool> terminal_reads_keys(const std::string& path) override;
  std::optional<std::string> host_anchor() override;
  bool pid_alive(std::string_view pid) override;
  std::string home() override;
  std::size_t context_cap() override;

  bool emit_failed() const override { return emit_failed_; }

 private:
  std::string state_dir() const;
  std::string park_dir(std::string_view endpoint_id) const;
  // The park's lines reach the hook's log.
  msg_park::Log park_log();

  std::optional<std::string> home_;
  std::optional<std::string> option_;
  std::map<std::string, std::string, std::less<>> strings_;
  bool export_failed_ = false;  // one line tells of lost exports, however many follow
  // What this invocation's core answers may still take, all of them together: each is counted as
  // it comes, whether or not a step keeps it.
  std::size_t answer_room_ = CORE_ANSWER_CAP;
  // The drains of this invocation, by endpoint id (their locks released on commit or release).
  msg_park::Drains drains_;
  // The state record locks this invocation holds, by record.
  std::map<std::string, platform::FileLock, std::less<>> state_locks_;
  bool emit_failed_ = false;
  // The damaged state records this invocation has logged.
  std::set<std::string, std::less<>> damaged_told_;
};

// Moves the file to "{name}.1" once it is longer than `limit`. When that cannot complete the
// log's history is dropped instead (the live log emptied or gone), and the answer is true: the
// caller says so in the log.
bool roll_trace_file(const std::string& path, std::uint64_t limit);

}  // namespace hook
