// POSIX side of the console run: the program takes over this process.
#include "platform/console_run.h"

#include <unistd.h>

#include <cerrno>

#include "platform/posix/exec_args.h"
#include "platform/posix/fd.h"

namespace platform {

bool is_windows() { return false; }

// On success execve replaces this process, so nothing after it runs and no result is returned; the
// lines after execve run only when the start failed, and the result then holds only start_error.
ProcessResult run_on_console(const ProcessSpec& spec) {
  ProcessResult result;
  const auto program = find_program(spec.program);
  if (!program) {
    result.start_error = "cannot find " + spec.program + " on PATH";
    return result;
  }
  posix::ExecArgs exec;
  posix::fill_exec_args(spec, exec);
  // An empty cwd keeps this process's folder; a failed chdir returns before execve, so nothing is
  // started.
  if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) {
    result.start_error = "cannot enter " + spec.cwd + ": " + posix::errno_text(errno);
    return result;
  }
  ::execve(program->c_str(), exec.argv.data(), exec.envp.data());
  result.start_error = "cannot start " + *program + ": " + posix::errno_text(errno);
  return result;
}

}  // namespace platform
