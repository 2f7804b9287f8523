// Win32 side of the console run: the program shares this console and these standard streams,
// and this process waits for it.
#include "platform/console_run.h"

#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::last_error_text;
using win32::widen;

bool is_windows() { return true; }

std::optional<win32::StartLine> win32::start_line(const ProcessSpec& spec, std::string& error) {
  if (!is_batch_file(spec.program)) {
    const auto program = find_program(spec.program);
    if (!program) {
      error = "cannot find " + spec.program + " on PATH";
      return std::nullopt;
    }
    return StartLine{widen(*program), command_line(spec)};
  }
  const auto line = batch_command_line(spec.program, spec.args);
  if (!line) {
    error = "cannot hand the arguments of " + spec.program +
            " to cmd.exe: one holds %, !, CR or LF, or a double quote that would leave one of "
            "^ & | < > ( ) unquoted";
    return std::nullopt;
  }
  wchar_t system_dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    error = "cannot find cmd.exe: " + last_error_text();
    return std::nullopt;
  }
  // /d: no AutoRun commands; /s /c: the rest of the line, outer quotes removed, is the command.
  std::wstring application = std::wstring(system_dir, n) + L"\\cmd.exe";
  std::wstring cmd = L"\"" + application + L"\" /d /s /c \"" + widen(*line) + L"\"";
  return StartLine{std::move(application), std::move(cmd)};
}

ProcessResult run_on_console(const ProcessSpec& spec) {
  ProcessResult result;
  auto line = win32::start_line(spec, result.start_error);
  if (!line) return result;
  std::wstring env = win32::build_env_block(spec);
  const std::wstring cwd = widen(spec.cwd);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {si.hStdInput, si.hStdOutput, si.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) {
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(line->application.c_str(), line->command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, env.data(), cwd.empty() ? nullptr : cwd.c_str(),
                      &si, &pi)) {
    result.start_error =
        "cannot start " + win32::narrow(line->application) + ": " + last_error_text();
    return result;
  }
  CloseHandle(pi.hThread);
  // Ctrl+C on the shared console is meant for the session; this process only waits for it.
  SetConsoleCtrlHandler(nullptr, TRUE);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  result.started = true;
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace platform
