// POSIX: variables, folders of this process, and what a program on PATH is.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/os.h"

namespace platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// An absent value removes the variable; a present one, even an empty one, is set with overwrite 1,
// so an existing value is replaced.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> current_dir() {
  std::string buf(4096, '\0');
  // getcwd fails when the path plus its terminator needs more than 4096 bytes; the path is then
  // cut at its terminating NUL.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::nullopt;
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string self_exe_path() {
  std::string buf(4096, '\0');
  // readlink adds no terminator and answers the byte count, so the buffer is resized to it; an
  // error or an empty answer gives an empty string.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// Built once, on the first call. The first lambda reads dir.front(), so it must never be given an
// empty view. The second accepts a path only when stat, following links, finds a regular file and
// access grants execute to this process.
const ProgramRules& program_rules() {
  static const ProgramRules rules{
      ':',
      "/",
      false,
      "",
      [](std::string_view dir) { return dir.front() == '/'; },
      [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               ::access(path.c_str(), X_OK) == 0;
      },
  };
  return rules;
}

}  // namespace platform
