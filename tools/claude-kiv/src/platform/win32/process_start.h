// How the Win32 files hand a child its command line and its environment.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform::win32 {

// Quoting by the rules the C runtime uses to split a command line back into argv.
void append_quoted(std::wstring& cmd, const std::wstring& arg);
// The program and its arguments, each quoted so.
std::wstring command_line(const ProcessSpec& spec);
// What CreateProcessW is given for a ProcessSpec: the program found on PATH with its quoted command
// line, or, for a .cmd or .bat, cmd.exe with `batch_command_line`; absent, with one sentence in
// `error`, when there is neither.
struct StartLine {
  std::wstring application;
  std::wstring command_line;
};
std::optional<StartLine> start_line(const ProcessSpec& spec, std::string& error);
// The child's environment block: inherited, minus removals, with the set pairs, sorted by name.
std::wstring build_env_block(const ProcessSpec& spec);

}  // namespace platform::win32
