#include "support/harness.h"

#include "platform/platform.h"
#include "util/text.h"

namespace testing_support {

// Keeps everything before the last slash or backslash, so "/b/tests/t" gives "/b/tests"; a bare
// name gives ".".
std::string exe_dir() {
  const std::string self = platform::self_exe_path();
  const auto slash = self.find_last_of("/\\");
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::string exe_suffix() {
  // The path is lower-cased first, so ".EXE" counts too.
  return util::ends_with(util::ascii_lower(platform::self_exe_path()), ".exe") ? ".exe" : "";
}

std::string build_dir() {
  // The tests live one folder below the program in the build tree.
  const std::string dir = exe_dir();
  // The same cut applied once more, so "/b/tests" gives "/b"; when exe_dir gave "." this gives
  // "..".
  const auto slash = dir.find_last_of("/\\");
  return slash == std::string::npos ? ".." : dir.substr(0, slash);
}

std::string claude_kiv_path() { return build_dir() + "/claude-kiv" + exe_suffix(); }

// When the temporary folder cannot be made, root_ is empty and the destructor removes nothing.
ProcessHarness::ProcessHarness()
    : root_(platform::make_temp_dir("claude-kiv-test-").value_or("")),
      // In the temporary folder's own style, as the program joins paths on it.
      home_(platform::join_path(root_, "home")),
      log_(root_ + "/standin.log"),
      script_(root_ + "/script.json") {
  platform::create_dirs(home_);
}

ProcessHarness::~ProcessHarness() {
  if (!root_.empty()) platform::remove_tree(root_);
}

// The rules are wrapped as {"rules": ...} and written atomically, replacing any earlier script
// whole.
void ProcessHarness::script(const util::Json& rules) {
  platform::write_file_atomic(script_, util::dump_compact(util::Json{{"rules", rules}}));
}

platform::ProcessSpec ProcessHarness::spec(const std::vector<std::string>& args,
                                           const std::string& stdin_text, const Env& env,
                                           const std::string& cwd) const {
  platform::ProcessSpec spec;
  spec.program = claude_kiv_path();
  spec.args = args;
  spec.stdin_text = stdin_text;
  spec.cwd = cwd.empty() ? root_ : cwd;
  const std::string standin_dir = build_dir() + "/standin-bin";
  spec.env_set = {{"PATH", standin_dir},
                  {"HOME", home_},
                  {"USERPROFILE", home_},
                  {"STANDIN_LOG", log_},
                  {"STANDIN_SCRIPT", script_},
                  // A loaded machine may take the stand-in past the hook's 10 s core deadline;
                  // a test of the deadline sets its own.
                  {"CLAUDE_KIV_CORE_DEADLINE_S", "600"}};
  // Nothing of the developer's own session may leak into the program under test.
  spec.env_remove = {"KIV_ENDPOINT_ID",  "QUOR_SESSION_ID",     "KIV_HOST_PID",
                     "KIV_SESSION_NAME", "ZARU_ADAPTER_OPTION", "ZARU_HOOK_TRACE",
                     "KIV_PSYCHE_TURN",  "CLAUDE_CONFIG_DIR",   "CLAUDE_ENV_FILE",
                     "KIV_AGENT_ID",     "CLAUDE_PROJECT_DIR",  "CLAUDE_CODE_SESSION_ID"};
  // The caller's variables win. A name on the remove list is taken off it, and an earlier setting
  // of the same name is replaced rather than duplicated. For example, {"KIV_ENDPOINT_ID","tavo"}
  // reaches the program, and a test can lower CLAUDE_KIV_CORE_DEADLINE_S.
  for (const auto& [k, v] : env) {
    std::erase(spec.env_remove, k);
    std::erase_if(spec.env_set, [&](const auto& p) { return p.first == k; });
    spec.env_set.emplace_back(k, v);
  }
  return spec;
}

RunResult ProcessHarness::run(const std::vector<std::string>& args, const std::string& stdin_text,
                              const Env& env, const std::string& cwd) const {
  const auto r = platform::run_process(spec(args, stdin_text, env, cwd));
  // A program that never started reads as exit -1 with the start error as its standard error.
  if (!r.started) return {-1, "", r.start_error};
  return {r.exit_code, r.out, r.err};
}

std::vector<util::Json> ProcessHarness::calls() const {
  std::vector<util::Json> out;
  const auto text = platform::read_file(log_);
  // A missing log means no calls yet. Each line is parsed on its own, and a line that is not JSON
  // is skipped without losing the others.
  if (!text) return out;
  std::size_t start = 0;
  while (start < text->size()) {
    auto end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (auto j = util::parse_json(std::string_view(*text).substr(start, end - start))) {
      out.push_back(std::move(*j));
    }
    start = end + 1;
  }
  return out;
}

std::vector<std::vector<std::string>> ProcessHarness::kiv_argvs() const {
  std::vector<std::vector<std::string>> out;
  for (const auto& c : calls()) {
    if (c["tool"] == "kiv") out.push_back(c["argv"].get<std::vector<std::string>>());
  }
  return out;
}

std::vector<ProcessHarness::KivCall> ProcessHarness::take_kiv_calls() {
  std::vector<KivCall> out;
  for (const auto& c : calls()) {
    if (c["tool"] == "kiv") out.emplace_back(c["argv"], c["stdin"]);
  }
  // The whole log is reread each time and the calls already handed out are dropped by position.
  // For example, with 3 taken and 5 logged, the last 2 are returned and the count becomes 5. This
  // relies on the log only growing.
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(kiv_calls_taken_));
  kiv_calls_taken_ += out.size();
  return out;
}

void ProcessHarness::put_state(const std::string& rel, const std::string& text) const {
  put_file(state_path(rel), text);
}

std::string ProcessHarness::state(const std::string& rel) const {
  return platform::read_file(state_path(rel)).value_or("");
}

void put_file(const std::string& path, const std::string& text) {
  platform::create_dirs(path.substr(0, path.find_last_of("/\\")));
  platform::write_file_atomic(path, text);
}

std::vector<std::string> api(std::initializer_list<std::string> rest) {
  std::vector<std::string> a = {"api", "--adapter", "claude-kiv"};
  a.insert(a.end(), rest);
  return a;
}

util::Json rule(const std::vector<std::string>& args, const std::string& out,
                const std::string& err, int exit) {
  return {{"tool", "kiv"}, {"args", args}, {"stdout", out}, {"stderr", err}, {"exit", exit}};
}

std::string fixture(const std::string& name) {
  return platform::read_file(std::string(CLAUDE_KIV_SOURCE_DIR) + "/tests/fixtures/" + name)
      .value_or("");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string assistant_text_line(const std::string& text) {
  return util::dump_compact(
             util::Json{{"type", "assistant"},
                        {"message",
                         {{"role", "assistant"},
                          {"content", util::Json::array({{{"type", "text"}, {"text", text}}})}}}}) +
         "\n";
}

KillableRun run_maybe_killed(const platform::ProcessSpec& inner, std::optional<int> kill_ms) {
  platform::ProcessSpec spec = inner;
  spec.program = "/bin/sh";
  // A background command in a non-interactive shell gets /dev/null as standard input, so the
  // shell's input is saved on descriptor 3 and given back to the program. "$0" "$@" are
  // inner.program and its arguments, passed after the script.
  std::string script = "exec 3<&0; \"$0\" \"$@\" <&3 3<&- & p=$!; ";
  if (kill_ms) {
    const auto ms = static_cast<std::uint64_t>(*kill_ms);
    // The delay is written as seconds with three-digit milliseconds, so 1250 ms sleeps "1.250".
    // The kill's error is silenced because the program may already have ended.
    script += "/bin/sleep " + std::to_string(ms / 1000) + "." + util::pad_number(ms % 1000, 3) +
              "; kill -9 $p 2>/dev/null; ";
  }
  script += "wait $p; echo \"exit=$?\" >&2";
  spec.args = {"-c", script, inner.program};
  spec.args.insert(spec.args.end(), inner.args.begin(), inner.args.end());
  auto r = platform::run_process(spec);
  KillableRun o{std::move(r.out), std::move(r.err)};
  // The last "exit=" is taken, so earlier text from the program's own standard error cannot be
  // mistaken for it. Without it, exit_code stays -1. A status of 137 (128 + 9) means signal 9
  // ended the program.
  const auto at = o.err.rfind("exit=");
  if (at != std::string::npos) o.exit_code = std::stoi(o.err.substr(at + 5));
  o.killed = o.exit_code == 128 + 9;
  return o;
}

}  // namespace testing_support
