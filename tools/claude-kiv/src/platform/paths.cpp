// Paths joined and written in this system's own style.
#include "platform/platform.h"

namespace platform {

std::string join_path(std::string_view dir, std::string_view name) {
  // A root the user wrote with forward slashes alone on Windows ("C:/cfg") keeps them; any other
  // folder takes the system's own separator, as paths built below a system folder always have.
  const bool forward_only =
      dir.find('/') != std::string_view::npos && dir.find('\\') == std::string_view::npos;
  const char sep = forward_only ? '/' : path_separator();
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && !is_path_separator(out.back())) out += sep;
  for (const char c : name) out += is_path_separator(c) ? sep : c;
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
