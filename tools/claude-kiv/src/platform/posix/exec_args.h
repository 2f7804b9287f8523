// The argument and environment vectors a POSIX child is started with.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::posix {

struct ExecArgs {
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;  // null-terminated views of the stores
  ExecArgs() = default;
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;
};
// The program name and arguments; the inherited environment changed as the ProcessSpec says.
void fill_exec_args(const ProcessSpec& spec, ExecArgs& out);

}  // namespace platform::posix
