// Win32: program entry and the standard streams.
#include "platform/win32/wide.h"
// clang-format off
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

namespace platform {

using win32::narrow;
using win32::write_handle;

std::vector<std::string> init_process(int argc, char** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  int n = 0;
  if (wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args.push_back(narrow(wargv[i]));
    LocalFree(wargv);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool write_stdout(std::string_view text) {
  return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void write_stderr(std::string_view text) {
  (void)write_handle(GetStdHandle(STD_ERROR_HANDLE), text);
}

std::size_t read_stdin_some(char* buf, std::size_t size) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, want, &n, nullptr)) return 0;
  return n;
}

bool stdin_is_terminal() { return GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR; }

// A console has no device path that a process outside it could open to look at its mode.
std::optional<std::string> controlling_terminal() { return std::nullopt; }

std::optional<bool> terminal_reads_keys(const std::string& /*path*/) { return std::nullopt; }

}  // namespace platform
