/*
 * Makes an `export NAME=value` line literal to a POSIX shell. A value made only of letters, digits
 * and `_./:@+,-` passes unchanged. Any other value is single-quoted, the empty one included
 * (`export A=` becomes `export A=''`). A line without the prefix or an `=` comes back as given.
 */
#include "hook/export_line.h"

#include <algorithm>

#include "util/text.h"

namespace hook {

namespace {

bool export_safe_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_./:@+,-").find(c) != std::string_view::npos;
}

}  // namespace

std::string shell_export_line(std::string_view line) {
  constexpr std::string_view PREFIX = "export ";
  const auto eq = line.find('=');
  if (!util::starts_with(line, PREFIX) || eq == std::string_view::npos) return std::string(line);
  const std::string_view value = line.substr(eq + 1);
  if (!value.empty() && std::all_of(value.begin(), value.end(), export_safe_char)) {
    return std::string(line);
  }
  std::string out(line.substr(0, eq + 1));
  out += '\'';
  for (char c : value) {
    if (c == '\'') {
      // Close the quote, add an escaped quote, reopen: the value it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace hook
