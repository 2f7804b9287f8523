// Finding the Claude Code program to start, shared by launch and the inner runs.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace launch {

// The program to start for `cli` with these arguments: on Windows the .exe, .cmd or .bat the name
// stands for (a .cmd or .bat only when no argument would be reinterpreted by cmd.exe).
util::Result<std::string> locate_cli(const std::string& cli, const std::vector<std::string>& argv);

}  // namespace launch
