// Starting an interactive program on this process's own console (the launched Claude Code
// session), and the command line that hands arguments through cmd.exe to a .cmd or .bat shim
// without letting cmd.exe read any of them as syntax.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// Windows needs the file extension to find a program; other systems start the name itself.
bool is_windows();
// C:\..., \\server\... on Windows; /... elsewhere.
bool is_absolute_path(std::string_view path);

// The program (a path, or a bare name looked up on PATH) runs with this process's standard
// streams and the ProcessSpec's arguments, environment changes and folder. On POSIX it replaces
// this process, so signals and job control reach it unchanged, and returns only when it could not
// start; on Windows the answer is its exit status. A .cmd or .bat program goes through
// `cmd.exe /d /s /c` with `batch_command_line`; out and err stay empty.
ProcessResult run_on_console(const ProcessSpec& spec);

bool is_batch_file(std::string_view program);
// False for a word cmd.exe would read as syntax even inside double quotes (`%` and `!` expand,
// CR and LF end the command), and for one whose double quotes would leave any of ^ & | < > ( )
// outside cmd.exe's quoting.
bool batch_safe(std::string_view word);
// What in the word `batch_safe` refuses, said for a person: "'%'", "'!'", "a carriage return",
// "a line feed", or "a double quote beside one of ^ & | < > ( )"; nothing for a safe word.
std::optional<std::string> batch_hazard(std::string_view word);
// `"program" "arg" ...` for cmd.exe /s: inside double quotes cmd.exe takes & | < > ^ ( ) as
// text; a double quote in a word is written \" and backslashes before a double quote are
// doubled, for the C runtime that splits the line again. Nothing when a word is not
// `batch_safe`, or when the words' double quotes, counted as cmd.exe counts them, would leave
// one of those characters outside its quoting.
std::optional<std::string> batch_command_line(std::string_view program,
                                              const std::vector<std::string>& args);

}  // namespace platform
