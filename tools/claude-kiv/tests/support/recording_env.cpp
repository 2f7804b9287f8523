/*
 * Stands in for the hook's environment in memory. Calls with an effect append an entry to
 * `effects` through `record` and change the maps, while queries go through `consult` and read the
 * scripted fields; `ops` and `core_argvs` read the recorded effects back. The park drain is
 * stateful per endpoint: `drain_park` remembers how many files it handed out, `commit_park`
 * removes that many from the front, `release_park` forgets the count, and `park_left` lists what
 * lies past it.
 */
#include "support/recording_env.h"

#include <algorithm>

#include "msg_park/folder.h"
#include "util/text.h"

namespace testing_support {

std::vector<std::string> RecordingEnv::ops() const {
  std::vector<std::string> out;
  for (const auto& e : effects) out.push_back(e.op);
  return out;
}

std::vector<hook::Args> RecordingEnv::core_argvs() const {
  std::vector<hook::Args> out;
  for (const auto& e : effects) {
    if (e.op == "run") out.push_back(e.args);
  }
  return out;
}

void RecordingEnv::record(std::string op, hook::Args args) {
  // Only `run_core` fills the third field with its CoreRun; other effects leave it
  // value-initialised.
  effects.push_back({std::move(op), std::move(args), {}});
}

const CoreAnswer* RecordingEnv::answer_for(const hook::Args& args) const {
  // The first answer whose prefix starts the arguments wins, so longer prefixes must come before
  // shorter ones, and an empty prefix matches every call.
  for (const auto& a : answers) {
    if (a.prefix.size() <= args.size() &&
        std::equal(a.prefix.begin(), a.prefix.end(), args.begin())) {
      return &a;
    }
  }
  return nullptr;
}

hook::CoreReply RecordingEnv::run_core(const hook::CoreRun& run) {
  effects.push_back({"run", run.args, run});
  const CoreAnswer* a = answer_for(run.args);
  // An unscripted call starts and gives the CoreReply defaults for status and output.
  if (a == nullptr) return hook::CoreReply{.started = true};
  if (!a->starts) return hook::CoreReply{.start_error = "cannot find kiv on PATH"};
  return hook::CoreReply{.started = true, .status = a->exit, .out = a->out, .err = a->err};
}

void RecordingEnv::emit(std::string_view text) {
  // The attempt is recorded even when it fails, and a failed emit appends nothing to `emitted`.
  record("emit", {std::string(text)});
  if (emits_fail) {
    emit_failed_ = true;
    return;
  }
  emitted += text;
}

void RecordingEnv::log(std::string_view line) {
  record("log", {std::string(line)});
  logs.emplace_back(line);
}

std::optional<std::string> RecordingEnv::read_state(std::string_view rel) {
  consult("read_state");
  const auto it = state.find(std::string(rel));
  // A blank record reads the same as a missing one.
  if (it == state.end() || util::is_blank(it->second)) return std::nullopt;
  return it->second;
}

bool RecordingEnv::write_state(std::string_view rel, std::string_view text) {
  record("write_state", {std::string(rel), std::string(text)});
  // A failed write is still recorded, and the state is left untouched.
  if (writes_fail) return false;
  state[std::string(rel)] = std::string(text);
  return true;
}

bool RecordingEnv::remove_state(std::string_view rel) {
  record("remove_state", {std::string(rel)});
  if (writes_fail) return false;
  state.erase(std::string(rel));
  return true;
}

std::vector<std::string> RecordingEnv::drain_park(std::string_view endpoint_id) {
  // An effect: the drain takes the endpoint's drain lock until the commit or release.
  record("drain_park", {std::string(endpoint_id)});
  // `operator[]` makes an empty list for an unknown endpoint, so its drain returns nothing and
  // records 0.
  const auto& files_of = park[std::string(endpoint_id)];
  // At most `drain_limit` files are handed out, from the front. With 5 parked and a limit of 3,
  // three are returned and 3 is remembered.
  const std::size_t n = std::min(drain_limit, files_of.size());
  drained_[std::string(endpoint_id)] = n;
  return {files_of.begin(), files_of.begin() + static_cast<std::ptrdiff_t>(n)};
}

void RecordingEnv::commit_park(std::string_view endpoint_id) {
  record("commit_park", {std::string(endpoint_id)});
  auto& files_of = park[std::string(endpoint_id)];
  // The remembered count is capped by the list's current size. Continuing the example, the commit
  // removes 3 files and leaves 2.
  const std::size_t n = std::min(drained_[std::string(endpoint_id)], files_of.size());
  files_of.erase(files_of.begin(), files_of.begin() + static_cast<std::ptrdiff_t>(n));
  drained_.erase(std::string(endpoint_id));
}

void RecordingEnv::release_park(std::string_view endpoint_id) {
  record("release_park", {std::string(endpoint_id)});
  drained_.erase(std::string(endpoint_id));
}

hook::ParkLeft RecordingEnv::park_left(std::string_view endpoint_id) {
  const auto it = drained_.find(std::string(endpoint_id));
  // With no open drain the answer is empty; otherwise it lists the names past the drained count, 2
  // in the example.
  if (it == drained_.end()) return {};
  const auto& files_of = park[std::string(endpoint_id)];
  std::vector<std::string> names(files_of.begin() + static_cast<std::ptrdiff_t>(it->second),
                                 files_of.end());
  return {names.size(), std::move(names)};
}

std::vector<std::string> RecordingEnv::pending_park(std::string_view endpoint_id) {
  consult("pending_park");
  // `find` is used so that a lookup never creates an entry.
  const auto it = park.find(std::string(endpoint_id));
  return it == park.end() ? std::vector<std::string>{} : it->second;
}

hook::StateLock RecordingEnv::lock_state(std::string_view rel, std::uint64_t wait_ms) {
  // Every lock call gets the same scripted outcome, and the wait is recorded as text.
  record("lock_state", {std::string(rel), std::to_string(wait_ms)});
  return lock_outcome;
}

void RecordingEnv::unlock_state(std::string_view rel) {
  record("unlock_state", {std::string(rel)});
}

bool RecordingEnv::write_file(const std::string& path, std::string_view text) {
  record("write_file", {path, std::string(text)});
  if (writes_fail) return false;
  files[path] = std::string(text);
  return true;
}

hook::Millis RecordingEnv::now_ms() {
  consult("now_ms");
  return now;
}

std::optional<std::string> RecordingEnv::host_terminal() {
  consult("host_terminal");
  return terminal;
}

std::optional<bool> RecordingEnv::terminal_reads_keys(const std::string& path) {
  record("terminal_reads_keys", {path});
  // The scripted looks form a queue whose last entry repeats, so {false, true} answers false, then
  // true from then on; an empty queue answers nullopt.
  if (terminal_looks.empty()) return std::nullopt;
  const auto look = terminal_looks.front();
  if (terminal_looks.size() > 1) terminal_looks.erase(terminal_looks.begin());
  return look;
}

std::uint32_t RecordingEnv::pid() {
  consult("pid");
  return pid_value;
}

std::vector<std::string> RecordingEnv::prior_spills(const std::string& /*current_spill*/) {
  consult("prior_spills");
  return spills;
}

std::optional<hook::ReadFrom> RecordingEnv::read_from(const std::string& path,
                                                      std::uint64_t offset) {
  consult("read_from");
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  // An offset past the end restarts at 0, and the returned start reports that: offset 10 on a
  // 4-byte file gives the whole text from 0.
  const std::uint64_t start = offset > it->second.size() ? 0 : offset;
  return hook::ReadFrom{it->second.substr(start), start};
}

std::optional<hook::FileSpan> RecordingEnv::read_span(const std::string& path, std::uint64_t offset,
                                                      std::uint64_t max_bytes) {
  consult("read_span");
  // A parked text is read back through its park folder, where it stands for its file's name.
  for (const auto& [id, texts] : park) {
    const std::string dir = msg_park::park_folder(home_value, id) + "/";
    if (!path.starts_with(dir)) continue;
    const std::string_view name = std::string_view(path).substr(dir.size());
    for (const auto& text : texts) {
      if (text == name) {
        const std::uint64_t start = std::min<std::uint64_t>(offset, text.size());
        return hook::FileSpan{text.substr(start, max_bytes), text.size()};
      }
    }
  }
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  const std::string& text = it->second;
  // Unlike `read_from`, an offset past the end gives an empty span with the full size.
  const std::uint64_t start = std::min<std::uint64_t>(offset, text.size());
  return hook::FileSpan{text.substr(start, max_bytes), text.size()};
}

std::vector<std::string> RecordingEnv::list_dir(const std::string& path) {
  consult("list_dir");
  std::vector<std::string> names;
  const std::string prefix = path + "/";
  for (const auto& [file, text] : files) {
    // Only direct children are listed: names with no further slash after the folder.
    if (file.starts_with(prefix) && file.find('/', prefix.size()) == std::string::npos) {
      names.push_back(file.substr(prefix.size()));
    }
  }
  return names;
}

bool RecordingEnv::remove_file(const std::string& path) {
  record("remove_file", {path});
  return files.erase(path) > 0;
}

std::optional<std::string> RecordingEnv::file_stamp(const std::string& path) {
  consult("file_stamp");
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  // The stamp is the size, a colon and the contents, so any change of content changes it.
  return std::to_string(it->second.size()) + ":" + it->second;
}

void RecordingEnv::sleep_ms(std::uint64_t ms) {
  record("sleep_ms", {std::to_string(ms)});
  sleeps.push_back(ms);
}

bool RecordingEnv::start_detached_self(const std::vector<std::string>& args, std::string& error) {
  record("start_detached_self", args);
  // A scripted failure sets the error, returns false and adds nothing to `detached`.
  if (detached_fails) {
    error = "scripted start failure";
    return false;
  }
  detached.push_back(args);
  return true;
}

void RecordingEnv::export_env(std::string_view line) {
  record("export_env", {std::string(line)});
  exports.emplace_back(line);
}

std::optional<std::string> RecordingEnv::var(const std::string& name) {
  consult("var");
  const auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> RecordingEnv::cached_option() {
  consult("cached_option");
  return option_cache;
}

void RecordingEnv::cache_option(std::string_view value) {
  record("cache_option", {std::string(value)});
  option_cache = std::string(value);
}

std::optional<std::string> RecordingEnv::host_pid() {
  consult("host_pid");
  return host_pid_value;
}

std::optional<std::string> RecordingEnv::host_anchor() {
  consult("host_anchor");
  return host_anchor_value;
}

bool RecordingEnv::pid_alive(std::string_view pid) {
  consult("pid_alive");
  // A process counts as alive only when its id is listed in `live_hosts`.
  return live_hosts.count(std::string(pid)) > 0;
}

std::string RecordingEnv::home() {
  consult("home");
  return home_value;
}

std::size_t RecordingEnv::context_cap() {
  consult("context_cap");
  return cap;
}

}  // namespace testing_support
