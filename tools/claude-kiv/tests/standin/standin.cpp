// Stand-in for the `kiv` and `claude` programs in process tests. Copied under each name, it
// appends one JSON line per call to $STANDIN_LOG (tool, argv, stdin, chosen environment, folder,
// process id) and answers by the first rule of $STANDIN_SCRIPT whose tool and argument prefix
// match:
//   {"rules":[{"tool":"kiv","args":["whoami"],"stdout":"...","stderr":"...","exit":0}]}
// With $STANDIN_SLEEP_MS set it first waits that long, standing in for a core that hangs.
// A rule's "sleep_ms" delays the answer (a core that does not answer in time). Its "files"
// ({"<path>":"<text>"}) are written and its "copy_self_to" path gets a copy of this program
// before it answers: a Claude Code command that updates its own files, an installer that puts
// the program in place. Its "stdout_file" prints that file's bytes (any bytes at all) before
// "stdout", and "abort" ends the stand-in abnormally instead of answering. Its "spawn" names
// programs (on PATH) it starts first and leaves running for a minute, as a wrapper script leaves
// its real program; "endless" writes to standard output without end instead of answering.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/json.h"
#include "util/text.h"

namespace {

std::string tool_name() {
  std::string path = platform::self_exe_path();
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string::npos) path.erase(0, slash + 1);
  if (util::ends_with(util::ascii_lower(path), ".exe")) path.resize(path.size() - 4);
  return path;
}

bool prefix_matches(const util::Json& want, const std::vector<std::string>& args) {
  if (!want.is_array() || want.size() > args.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (!want[i].is_string() || want[i].get<std::string>() != args[i]) return false;
  }
  return true;
}

void make_parent(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string::npos) platform::create_dirs(path.substr(0, slash));
}

}  // namespace

int main(int argc, char** argv) {
  const auto all = platform::init_process(argc, argv);
  const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  const std::string tool = tool_name();
  const std::string input = platform::read_stdin_all();

  if (const auto log = platform::get_env("STANDIN_LOG")) {
    util::Json entry = {{"tool", tool},
                        {"argv", args},
                        {"stdin_bytes", input.size()},
                        {"cwd", platform::current_dir().value_or("")},
                        {"pid", platform::self_pid()}};
    // Huge inputs are told by their size alone when $STANDIN_NO_STDIN is set.
    if (!platform::get_env("STANDIN_NO_STDIN")) entry["stdin"] = input;
    const std::string names =
        platform::get_env("STANDIN_ENV")
            .value_or(
                "QUOR_SESSION_ID,KIV_ENDPOINT_ID,KIV_AGENT_ID,KIV_PSYCHE_TURN,"
                "CLAUDE_CONFIG_DIR,KIV_HOST_PID");
    util::Json env = util::Json::object();
    std::size_t start = 0;
    while (start <= names.size()) {
      auto end = names.find(',', start);
      if (end == std::string::npos) end = names.size();
      const std::string name = names.substr(start, end - start);
      start = end + 1;
      if (name.empty()) continue;
      const auto v = platform::get_env(name);
      env[name] = v ? util::Json(*v) : util::Json(nullptr);
    }
    entry["env"] = env;
    platform::append_file(*log, util::dump_compact(entry) + "\n");
  }

  // A core that hangs: the caller is left waiting this long before each answer.
  if (const auto hang = platform::get_env("STANDIN_SLEEP_MS")) {
    platform::sleep_ms(util::parse_u64(*hang).value_or(0));
  }

  const auto script_path = platform::get_env("STANDIN_SCRIPT");
  const auto script_text = script_path ? platform::read_file(*script_path) : std::nullopt;
  const auto script = script_text ? util::parse_json(*script_text) : std::nullopt;
  if (!script || !script->contains("rules")) return 0;
  for (const auto& rule : (*script)["rules"]) {
    if (rule.contains("tool") && rule["tool"] != tool) continue;
    if (!prefix_matches(rule.value("args", util::Json::array()), args)) continue;
    std::vector<std::unique_ptr<platform::Child>> spawned;
    for (const auto& program : rule.value("spawn", util::Json::array())) {
      platform::ProcessSpec child;
      child.program = program.get<std::string>();
      child.env_set = {{"STANDIN_SLEEP_MS", "60000"}};
      child.env_remove = {"STANDIN_SCRIPT", "STANDIN_LOG"};
      spawned.push_back(std::make_unique<platform::Child>(child));
    }
    platform::sleep_ms(rule.value("sleep_ms", std::uint64_t{0}));
    if (rule.value("endless", false)) {
      const std::string chunk(65536, 'x');
      while (platform::write_stdout(chunk)) {
      }
      return 0;
    }
    const util::Json files = rule.value("files", util::Json::object());
    for (const auto& [path, text] : files.items()) {
      make_parent(path);
      platform::write_file_atomic(path, text.get<std::string>());
    }
    if (rule.contains("copy_self_to")) {
      const std::string to = rule["copy_self_to"].get<std::string>();
      make_parent(to);
      platform::copy_file_new(platform::self_exe_path(), to);
    }
    if (rule.value("abort", false)) std::abort();
    if (rule.contains("stdout_file")) {
      platform::write_stdout(platform::read_file(rule["stdout_file"]).value_or(""));
    }
    platform::write_stdout(rule.value("stdout", std::string()));
    platform::write_stderr(rule.value("stderr", std::string()));
    return rule.value("exit", 0);
  }
  return 0;
}
