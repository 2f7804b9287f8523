// A HookEnv that records its effects in order (core runs, writes, emits, log lines, exports,
// sleeps) and answers from scripted tables. Reads are not recorded: how often a handler asks for
// a fact is its own business; only which facts it consulted is kept, for the gates whose point is
// that they do not look further.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hook/base/hook_env.h"

namespace testing_support {

struct CoreAnswer {
  hook::Args prefix;  // matches a call whose argument vector starts with these
  std::string out = {};
  std::string err = {};
  int exit = 0;
  bool starts = true;  // false: the program cannot be started
};

class RecordingEnv : public hook::HookEnv {
 public:
  struct Effect {
    std::string op;
    hook::Args args;    // the operation's own arguments (for a core run: its argv)
    hook::CoreRun run;  // the whole description, for a core run
  };

  // Every effect, in the order the hook logic caused them.
  std::vector<Effect> effects;
  // Operation names only, for order checks.
  std::vector<std::string> ops() const;
  // Argument vectors of the core runs only.
  std::vector<hook::Args> core_argvs() const;
  // The reads the hook logic made (once each, whatever their count or order).
  std::set<std::string> consulted;

  // Scripted world.
  std::vector<CoreAnswer> answers;
  std::map<std::string, std::string> state;
  std::map<std::string, std::vector<std::string>> park;
  // The most parked texts one drain takes (the rest are left for the next).
  std::size_t drain_limit = static_cast<std::size_t>(-1);
  std::map<std::string, std::string> files;
  std::map<std::string, std::string> vars;
  std::vector<std::string> spills;
  std::set<std::string> live_hosts;
  std::optional<std::string> host_pid_value;
  std::optional<std::string> host_anchor_value;
  std::optional<std::string> terminal;  // the host's terminal, as host_terminal answers it
  // What terminal_reads_keys answers, one entry per look (the last one repeats; none: unknown).
  std::vector<std::optional<bool>> terminal_looks;
  std::optional<std::string> option_cache;
  hook::Millis now = 1700000000000;
  std::uint32_t pid_value = 4242;
  std::string home_value = "/h";
  std::size_t cap = 1800;
  bool writes_fail = false;
  bool emits_fail = false;  // every emit is recorded but reaches no output
  hook::StateLock lock_outcome = hook::StateLock::Held;  // every lock_state answers this

  // Recorded effects.
  std::string emitted;
  std::vector<std::string> logs;
  std::vector<std::string> exports;
  std::vector<std::uint64_t> sleeps;
  std::vector<std::vector<std::string>> detached;  // argument vectors of detached self-starts
  bool detached_fails = false;                     // every detached start fails

  hook::CoreReply run_core(const hook::CoreRun& run) override;
  void emit(std::string_view text) override;
  bool emit_failed() const override { return emit_failed_; }
  void log(std::string_view line) override;
  std::optional<std::string> read_state(std::string_view rel) override;
  bool write_state(std::string_view rel, std::string_view text) override;
  bool remove_state(std::string_view rel) override;
  std::vector<std::string> drain_park(std::string_view endpoint_id) override;
  void commit_park(std::string_view endpoint_id) override;
  void release_park(std::string_view endpoint_id) override;
  hook::ParkLeft park_left(std::string_view endpoint_id) override;
  // The parked texts stand for their file names (and read_span reads them back through the park
  // folder).
  std::vector<std::string> pending_park(std::string_view endpoint_id) override;
  hook::StateLock lock_state(std::string_view rel, std::uint64_t wait_ms) override;
  void unlock_state(std::string_view rel) override;
  bool write_file(const std::string& path, std::string_view text) override;
  hook::Millis now_ms() override;
  std::optional<std::string> host_terminal() override;
  std::optional<bool> terminal_reads_keys(const std::string& path) override;
  std::uint32_t pid() override;
  std::vector<std::string> prior_spills(const std::string& current_spill) override;
  std::optional<hook::ReadFrom> read_from(const std::string& path, std::uint64_t offset) override;
  std::optional<hook::FileSpan> read_span(const std::string& path, std::uint64_t offset,
                                          std::uint64_t max_bytes) override;
  // The names of the `files` directly inside the folder.
  std::vector<std::string> list_dir(const std::string& path) override;
  bool remove_file(const std::string& path) override;
  std::optional<std::string> file_stamp(const std::string& path) override;
  void sleep_ms(std::uint64_t ms) override;
  bool start_detached_self(const std::vector<std::string>& args, std::string& error) override;
  void export_env(std::string_view line) override;
  std::optional<std::string> var(const std::string& name) override;
  std::optional<std::string> cached_option() override;
  void cache_option(std::string_view value) override;
  std::optional<std::string> host_pid() override;
  std::optional<std::string> host_anchor() override;
  bool pid_alive(std::string_view pid) override;
  std::string home() override;
  std::size_t context_cap() override;

 private:
  const CoreAnswer* answer_for(const hook::Args& args) const;
  void record(std::string op, hook::Args args = {});
  void consult(std::string fact) { consulted.insert(std::move(fact)); }
  std::map<std::string, std::size_t> drained_;
  bool emit_failed_ = false;
};

}  // namespace testing_support
