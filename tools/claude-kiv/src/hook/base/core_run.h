// One run of the kiv core as the hook logic sees it: what to run, what came back, and the few
// ways callers read the answer. The environment performs the run; these readings stay pure so
// the real and the recording environments cannot disagree on what an answer means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace hook {

// How long a core run may take before it is ended and counts as failed: a core that never
// answers must not hang the hook (Claude Code's own hook timeout sits above this).
inline constexpr std::uint64_t CORE_DEADLINE_MS = 10000;
// Another deadline, in seconds, for a machine too slow or too loaded for the default (tests set
// it where a busy machine must not end a run early); a value that is not a whole number of
// seconds from 1 to a day counts as unset.
inline constexpr std::string_view CORE_DEADLINE_VAR = "CLAUDE_KIV_CORE_DEADLINE_S";
// The most the core runs of one hook may write, standard output and error of all of them
// together, far above any real answers: a run that would pass what is left of it is ended and
// counts as failed, so neither a core that writes without end nor many large answers held at
// once can fill the hook's memory.
inline constexpr std::size_t CORE_ANSWER_CAP = std::size_t{64} << 20;

using Args = std::vector<std::string>;

// The words that name a core command in a diagnostic: the leading words before the first option
// or value, the adapter option skipped ("api poll" for `api --adapter claude-kiv poll tavo ...`).
std::string core_command_name(const Args& args);
// Why a run failed when no kiv program is on PATH. A kiv.cmd or kiv.bat there (`passed_over`) is
// named: the core is never started through cmd.exe, so a shim alone does not make it found.
inline constexpr std::string_view CORE_NOT_FOUND = "kiv was not found on PATH";
std::string not_found_text(const std::optional<std::string>& passed_over);
// The failure is that text: kiv was never asked, so nothing it said can be quoted.
bool is_not_found(std::string_view failure);
// Why a run failed when the core ran past the deadline, or wrote past the cap.
std::string deadline_text(const Args& args, std::uint64_t deadline_ms = CORE_DEADLINE_MS);
// `room`: what was left of CORE_ANSWER_CAP when the run began.
std::string over_cap_text(const Args& args, std::size_t room = CORE_ANSWER_CAP);
using EnvPairs = std::vector<std::pair<std::string, std::string>>;
using Stdin = std::optional<std::string>;

// A core run: the argument vector (from core_cli.h), standard input, and the changes to the
// inherited environment (removal wins over setting).
struct CoreRun {
  Args args = {};
  Stdin stdin_text = std::nullopt;
  EnvPairs env_set = {};
  std::vector<std::string> env_remove = {};
};

struct CoreReply {
  bool started = false;
  std::string start_error = {};  // one sentence when not started
  bool logged = false;           // the environment already logged that sentence
  int status = 0;
  std::string out = {};
  std::string err = {};
};

// The core's standard output when it ran (whatever its status); absent when it could not start.
std::optional<std::string> out_if_started(CoreReply reply);
// Why a run failed: the core's own stderr without trailing line ends, else its exit status,
// else why it could not start.
std::string failure_text(const CoreReply& reply);
// Standard output of a run that exited 0, else the failure text.
util::Result<std::string> checked_out(CoreReply reply);

}  // namespace hook
