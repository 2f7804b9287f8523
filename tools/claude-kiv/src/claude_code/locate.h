// Finding the Claude Code program to start, shared by launch, post-update and the inner runs.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace claude_code {

// Windows starts a bare name only as name.exe; the npm install of Claude Code is a .cmd shim.
inline constexpr std::array<std::string_view, 3> CLI_EXTENSIONS = {".exe", ".cmd", ".bat"};
// The first existing file {folder}/{cli}{extension} over the absolute entries of the search
// path, folders first, extensions in order.
std::optional<std::string> resolve_windows_cli(std::string_view cli,
                                               const std::optional<std::string>& search_path);
// The file names that count as a program: the name, then with .exe, .cmd and .bat.
std::vector<std::string> program_candidates(std::string_view name);

// The program to start for `cli` with these arguments: on Windows the .exe, .cmd or .bat the name
// stands for (a .cmd or .bat only when no argument would be reinterpreted by cmd.exe).
util::Result<std::string> locate_cli(const std::string& cli, const std::vector<std::string>& argv);
// Why a located program cannot be handed these arguments (a .cmd or .bat, whose cmd.exe would
// read one of them as syntax); nothing when it can.
std::optional<std::string> cmd_refusal(const std::string& program,
                                       const std::vector<std::string>& argv);

// An inner run's start: `claude` located as a launch locates it, asked whether it takes
// --safe-mode, and the arguments `argv_for(safe_mode)` builds checked against cmd.exe's reading.
struct InnerStart {
  std::string program;
  std::vector<std::string> argv;
};
util::Result<InnerStart> prepare_inner_run(
    const std::function<std::vector<std::string>(bool safe_mode)>& argv_for);

}  // namespace claude_code
