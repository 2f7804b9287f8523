/*
 * Wraps the value of an "export NAME=value" line in single quotes unless util::is_ascii_word
 * accepts it, so a shell that sources the line reads it literally.
 */
#include "hook/context/export_line.h"

#include "util/text.h"

namespace hook {

std::string shell_export_line(std::string_view line) {
  constexpr std::string_view PREFIX = "export ";
  const auto eq = line.find('=');
  if (!util::starts_with(line, PREFIX) || eq == std::string_view::npos) return std::string(line);
  const std::string_view value = line.substr(eq + 1);
  if (util::is_ascii_word(value, "_./:@+,-")) {
    return std::string(line);
  }
  std::string out(line.substr(0, eq + 1));
  out += '\'';
  for (char c : value) {
    if (c == '\'') {
      // A quote inside the value closes the quoting, adds an escaped quote and reopens it, so a'b
      // becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace hook
