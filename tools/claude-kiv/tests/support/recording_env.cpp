#include "support/recording_env.h"

#include "util/text.h"

namespace testing_support {

std::vector<std::string> RecordingEnv::ops() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.op);
  return out;
}

std::vector<hook::Args> RecordingEnv::core_argvs() const {
  std::vector<hook::Args> out;
  for (const auto& c : calls) {
    if (util::starts_with(c.op, "run")) out.push_back(c.args);
  }
  return out;
}

void RecordingEnv::record(std::string op, hook::Args args, hook::Stdin stdin_text,
                          hook::EnvPairs env_set, std::vector<std::string> env_remove) {
  calls.push_back({std::move(op), std::move(args), std::move(stdin_text), std::move(env_set),
                   std::move(env_remove)});
}

const CoreAnswer* RecordingEnv::answer_for(const hook::Args& args) const {
  for (const auto& a : answers) {
    if (a.prefix.size() <= args.size() &&
        std::equal(a.prefix.begin(), a.prefix.end(), args.begin())) {
      return &a;
    }
  }
  return nullptr;
}

std::optional<std::string> RecordingEnv::run_scrubbed(const hook::Args& args,
                                                      const hook::Stdin& stdin_text,
                                                      const hook::EnvPairs& env_set,
                                                      const std::vector<std::string>& env_remove) {
  record("run", args, stdin_text, env_set, env_remove);
  const CoreAnswer* a = answer_for(args);
  if (a == nullptr) return std::string();
  if (!a->starts) return std::nullopt;
  return a->out;
}

std::optional<std::string> RecordingEnv::run_stderr(const hook::Args& args,
                                                    const hook::Stdin& stdin_text) {
  return run_stderr_env(args, stdin_text, {});
}

std::optional<std::string> RecordingEnv::run_stderr_env(const hook::Args& args,
                                                        const hook::Stdin& stdin_text,
                                                        const hook::EnvPairs& env_set) {
  record("run_stderr", args, stdin_text, env_set);
  const CoreAnswer* a = answer_for(args);
  if (a == nullptr) return std::string();
  if (!a->starts) return std::nullopt;
  return a->err;
}

util::Result<std::string> RecordingEnv::run_checked_stdin(const hook::Args& args,
                                                          const hook::Stdin& stdin_text) {
  record("run_checked", args, stdin_text);
  const CoreAnswer* a = answer_for(args);
  if (a == nullptr) return std::string();
  if (!a->starts) return util::Error{"cannot find kiv on PATH"};
  if (a->exit != 0) return util::Error{a->err};
  return a->out;
}

void RecordingEnv::emit(std::string_view text) {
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
  record("read_state", {std::string(rel)});
  const auto it = state.find(std::string(rel));
  if (it == state.end() || util::is_blank(it->second)) return std::nullopt;
  return it->second;
}

bool RecordingEnv::write_state(std::string_view rel, std::string_view text) {
  record("write_state", {std::string(rel), std::string(text)});
  if (writes_fail) return false;
  state[std::string(rel)] = std::string(text);
  return true;
}

std::vector<std::string> RecordingEnv::drain_park(std::string_view endpoint_id) {
  record("drain_park", {std::string(endpoint_id)});
  const auto& files_of = park[std::string(endpoint_id)];
  drained_[std::string(endpoint_id)] = files_of.size();
  return files_of;
}

void RecordingEnv::commit_park(std::string_view endpoint_id) {
  record("commit_park", {std::string(endpoint_id)});
  auto& files_of = park[std::string(endpoint_id)];
  const std::size_t n = std::min(drained_[std::string(endpoint_id)], files_of.size());
  files_of.erase(files_of.begin(), files_of.begin() + static_cast<std::ptrdiff_t>(n));
  drained_.erase(std::string(endpoint_id));
}

bool RecordingEnv::park_pending(std::string_view endpoint_id) {
  record("park_pending", {std::string(endpoint_id)});
  const auto it = park.find(std::string(endpoint_id));
  return it != park.end() && !it->second.empty();
}

bool RecordingEnv::write_file(const std::string& path, std::string_view text) {
  record("write_file", {path, std::string(text)});
  if (writes_fail) return false;
  files[path] = std::string(text);
  return true;
}

hook::Millis RecordingEnv::now_ms() {
  record("now_ms");
  return now;
}

std::uint32_t RecordingEnv::pid() {
  record("pid");
  return pid_value;
}

std::vector<std::string> RecordingEnv::prior_spills(const std::string& current_spill) {
  record("prior_spills", {current_spill});
  return spills;
}

std::optional<hook::ReadFrom> RecordingEnv::read_from(const std::string& path,
                                                      std::uint64_t offset) {
  record("read_from", {path, std::to_string(offset)});
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  const std::uint64_t start = offset > it->second.size() ? 0 : offset;
  return hook::ReadFrom{it->second.substr(start), start};
}

std::optional<std::string> RecordingEnv::file_stamp(const std::string& path) {
  record("file_stamp", {path});
  const auto it = files.find(path);
  if (it == files.end()) return std::nullopt;
  return std::to_string(it->second.size()) + ":" + it->second;
}

void RecordingEnv::sleep_ms(std::uint64_t ms) {
  record("sleep_ms", {std::to_string(ms)});
  sleeps.push_back(ms);
}

void RecordingEnv::export_env(std::string_view line) {
  record("export_env", {std::string(line)});
  exports.emplace_back(line);
}

std::optional<std::string> RecordingEnv::var(const std::string& name) {
  record("var", {name});
  const auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> RecordingEnv::cached_option() {
  record("cached_option");
  return option_cache;
}

void RecordingEnv::cache_option(std::string_view value) {
  record("cache_option", {std::string(value)});
  option_cache = std::string(value);
}

std::optional<std::string> RecordingEnv::host_pid() {
  record("host_pid");
  return host_pid_value;
}

std::optional<std::string> RecordingEnv::host_anchor() {
  record("host_anchor");
  return host_anchor_value;
}

bool RecordingEnv::pid_alive(std::string_view pid) {
  record("pid_alive", {std::string(pid)});
  return live_hosts.count(std::string(pid)) > 0;
}

std::string RecordingEnv::home() {
  record("home");
  return home_value;
}

std::size_t RecordingEnv::context_cap() {
  record("context_cap");
  return cap;
}

}  // namespace testing_support
