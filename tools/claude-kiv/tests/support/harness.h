// Runs the built claude-kiv as a real process: argv, stdin, a temporary home, and the stand-in
// `kiv` and `claude` on PATH, which log every call and answer from a script.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "util/json.h"

namespace testing_support {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class ProcessHarness {
 public:
  ProcessHarness();
  ~ProcessHarness();
  ProcessHarness(const ProcessHarness&) = delete;
  ProcessHarness& operator=(const ProcessHarness&) = delete;

  // Scripted answers of the stand-ins: a list of {"tool","args","stdout","stderr","exit"}.
  void script(const util::Json& rules);
  using Env = std::vector<std::pair<std::string, std::string>>;
  // `cwd`: the folder the program starts in (empty: the harness's root).
  RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "",
                const Env& env = {}, const std::string& cwd = "") const;
  // What `run` starts, for a test that starts it another way (in the background, say).
  platform::ProcessSpec spec(const std::vector<std::string>& args,
                             const std::string& stdin_text = "", const Env& env = {},
                             const std::string& cwd = "") const;
  // The stand-ins' calls so far, one JSON object per call, in order.
  std::vector<util::Json> calls() const;
  // The core calls' argument vectors only.
  std::vector<std::vector<std::string>> kiv_argvs() const;
  // The core calls (argument vector and standard input) since the last take, in order.
  using KivCall = std::pair<std::vector<std::string>, std::string>;
  std::vector<KivCall> take_kiv_calls();

  std::string path(const std::string& rel) const { return home_ + "/" + rel; }
  // The adapter's state records under the temporary home ("state/...").
  std::string state_path(const std::string& rel) const { return path(".kiv-claude/" + rel); }
  void put_state(const std::string& rel, const std::string& text) const;
  // The record's text, empty when it is missing.
  std::string state(const std::string& rel) const;
  const std::string& home() const { return home_; }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string home_;
  std::string log_;
  std::string script_;
  std::size_t kiv_calls_taken_ = 0;
};

// Writes the file whole, making its folders first.
void put_file(const std::string& path, const std::string& text);

// The core's adapter call: "api --adapter claude-kiv" and the rest.
std::vector<std::string> api(std::initializer_list<std::string> rest);
// A stand-in rule: the `kiv` call whose arguments start with `args` answers so.
util::Json rule(const std::vector<std::string>& args, const std::string& out,
                const std::string& err = "", int exit = 0);
// A file of tests/fixtures, empty when it is missing.
std::string fixture(const std::string& name);

// The lines of a text, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// One transcript line in which the agent says `text`, with its line feed.
std::string assistant_text_line(const std::string& text);

// What a run under `run_maybe_killed` gave.
struct KillableRun {
  std::string out, err;
  bool killed = false;
  int exit_code = -1;
};
// Runs the program in the background of a POSIX shell that kills it with -9 after `kill_ms`, or
// lets it finish when there is none.
KillableRun run_maybe_killed(const platform::ProcessSpec& inner, std::optional<int> kill_ms);

// Folder of the running test executable, and ".exe" when the build is the Windows one.
std::string exe_dir();
std::string exe_suffix();
std::string build_dir();
std::string claude_kiv_path();

}  // namespace testing_support
