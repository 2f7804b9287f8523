// Win32: variables, folders of this process, and what a program on PATH is.
#include <cwctype>

#include "platform/os.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::narrow;
using win32::widen;

// Asks for the size first with a null buffer, so n counts the terminating null. A result of 0
// means either the variable is missing (nullopt) or it exists but is empty (empty string).
// SetLastError(0) keeps a stale error code from deciding between the two. The second call returns
// the length without the null, so for "abc" n is 4, got is 3, and the resize drops the terminator.
std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wname = widen(name);
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return narrow(value);
}

// An empty optional passes a null value, which removes the variable instead of setting it to
// empty.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

// Uses the same two-call pattern as get_env: n includes the null and got does not.
std::optional<std::string> current_dir() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring dir(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0) return std::nullopt;
  dir.resize(got);
  return narrow(dir);
}

// 32768 wide characters covers the longest extended-length path; if the call fails, n is 0 and the
// result is empty.
std::string self_exe_path() {
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return narrow(buf);
}

namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Only "C:\" or "C:/" forms and double-separator forms such as UNC paths count, so "C:foo" and
// "\foo" are treated as relative.
bool is_absolute(std::wstring_view p) {
  if (p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && is_sep(p[2])) return true;
  return p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]);
}

}  // namespace

const ProgramRules& program_rules() {
  // Only real executables: a kiv.cmd or kiv.bat would be re-parsed by cmd.exe.
  static const ProgramRules rules{
      ';',
      "\\/",
      true,
      ".exe",
      [](std::string_view dir) { return is_absolute(widen(dir)); },
      [](const std::string& path) {
        // A missing or inaccessible path gives INVALID_FILE_ATTRIBUTES; any existing non-directory
        // passes.
        const DWORD attrs = GetFileAttributesW(widen(path).c_str());
        return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
      },
  };
  // The function-local static is built once on the first call, so every caller shares one object
  // that lives until exit.
  return rules;
}

}  // namespace platform
