// Paths joined and written in this system's own style.
#include "platform/platform.h"

namespace platform {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && !is_path_separator(out.back())) out += path_separator();
  out.append(name);
  return out;
}

std::string native_separators(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (is_path_separator(c)) c = path_separator();
  }
  return out;
}

}  // namespace platform
