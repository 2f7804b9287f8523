// What the inner Claude Code runs (a psyche turn, the echo-commune summarizer) share: they run
// without the identity of the endpoint they serve and with its hooks standing down, within a
// deadline, and a run that fails is described by how it ended and the tails of its output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace claude_code {

// Set on every inner run: the adapter's own hooks, should they run inside it, stand down.
inline constexpr std::string_view PSYCHE_TURN_VAR = "KIV_PSYCHE_TURN";
// The endpoint a session was started for, set by the core on the session's environment.
inline constexpr std::string_view ENDPOINT_ID_VAR = "KIV_ENDPOINT_ID";
// Removed from every inner run, so nothing inside it speaks for the endpoint.
inline constexpr std::array<std::string_view, 3> IDENTITY_SCRUB = {
    ENDPOINT_ID_VAR, "QUOR_SESSION_ID", "KIV_AGENT_ID"};

// A turn still running after this long is taken for hung: it is ended with all it started.
inline constexpr std::uint64_t INNER_RUN_DEADLINE_S = 600;
// Asking Claude Code what it accepts takes a moment; never more than this.
inline constexpr std::uint64_t PROBE_DEADLINE_S = 30;
// Whole seconds that replace INNER_RUN_DEADLINE_S (and bound the probe too when shorter), from 1
// to a day, as the hook's core deadline: a value outside them is refused and the default holds.
inline constexpr std::string_view DEADLINE_VAR = "CLAUDE_KIV_INNER_DEADLINE_S";
inline constexpr std::uint64_t LONGEST_DEADLINE_S = 24 * 3600;
struct DeadlineSetting {
  std::optional<std::uint64_t> seconds;  // a valid value, trimmed of white space; none: the default
  std::optional<std::string> refusal;    // one sentence when a value was given but refused
};
// The setting's value read (an unset or empty variable is no value and no refusal).
DeadlineSetting read_deadline_setting(const std::optional<std::string>& value);
std::uint64_t inner_deadline_s();
// Why the variable's value is not used, for the run's one line about it; none when it is.
std::optional<std::string> deadline_refusal();

// `program` with `args`: the hook guard set, the identity removed, the deadline, the whole tree
// ended at it. Standard streams piped; nothing on standard input yet.
platform::ProcessSpec inner_command(const std::string& program, std::vector<std::string> args);

// The model and permissions of every inner turn: Sonnet with Opus behind it at medium effort, no
// permission prompts, no slash commands, and only the given tools ("--tools", `tools`).
std::vector<std::string> inner_turn_args(std::string_view tools);

// Whether the installed Claude Code accepts --safe-mode, asked of `program --help`. One that
// cannot be asked counts as one without: the settings route switches hooks off on every build.
bool probe_safe_mode(const std::string& program);
// Whether a help text lists the --safe-mode flag (as a whole word).
bool lists_safe_mode(std::string_view help);

// Per captured stream, the bytes of its tail that a failure report carries.
inline constexpr std::size_t TAIL_CAP = 500;
inline constexpr std::string_view EMPTY_TAIL = "<EMPTY>";
// The last at most `cap` bytes of a capture on one line: white space runs become single spaces,
// "…" in front when something was cut, "<EMPTY>" for a blank capture.
std::string stream_tail(std::string_view captured, std::size_t cap);
// How a started run ended, with both tails: "claude exited exit code: 1 — inner stderr tail: …
// — inner stdout tail: …", or "claude did not finish within {} s and was ended — …".
std::string run_detail(const platform::ProcessResult& run, std::uint64_t deadline_s);

}  // namespace claude_code
