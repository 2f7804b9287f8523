// The cmd.exe command-line rule, kept portable so it is tested on every system.
#include "platform/console_run.h"

#include "platform/os.h"

namespace platform {

namespace {

// cmd.exe reads these as syntax outside double quotes; inside them they are text.
constexpr std::string_view CMD_SPECIAL = "^&|<>()";
// These it reads as syntax even inside double quotes: `%` and `!` expand, CR and LF end it.
constexpr std::string_view CMD_ALWAYS_SPECIAL = "%!\r\n";

// cmd.exe toggles its quoting at every double quote, backslash or not: true when no character of
// the line falls outside its quoting as cmd.exe reads it.
bool specials_all_quoted(std::string_view line) {
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && CMD_SPECIAL.find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_absolute_path(std::string_view path) {
  return !path.empty() && program_rules().is_absolute(path);
}

bool is_batch_file(std::string_view program) {
  return ends_with_any_case(program, ".cmd") || ends_with_any_case(program, ".bat");
}

std::optional<std::string> batch_hazard(std::string_view word) {
  const auto at = word.find_first_of(CMD_ALWAYS_SPECIAL);
  if (at != std::string_view::npos) {
    switch (word[at]) {
      case '\r':
        return "a carriage return";
      case '\n':
        return "a line feed";
      default:
        return "'" + std::string(1, word[at]) + "'";
    }
  }
  if (batch_safe(word)) return std::nullopt;
  return "a double quote beside one of ^ & | < > ( )";
}

bool batch_safe(std::string_view word) {
  if (word.find_first_of(CMD_ALWAYS_SPECIAL) != std::string_view::npos) return false;
  // Its inner quotes would leave part of it outside cmd.exe's quoting.
  return word.find('"') == std::string_view::npos ||
         word.find_first_of(CMD_SPECIAL) == std::string_view::npos;
}

std::optional<std::string> batch_command_line(std::string_view program,
                                              const std::vector<std::string>& args) {
  std::string line;
  // Quoted as the C runtime behind the shim splits it again: backslashes before a double quote
  // (an inner one written \" or the closing one) are doubled.
  auto add = [&](std::string_view word) {
    if (!line.empty()) line += ' ';
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : word) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  };
  if (!batch_safe(program)) return std::nullopt;
  add(program);
  for (const auto& arg : args) {
    if (!batch_safe(arg)) return std::nullopt;
    add(arg);
  }
  // An odd number of inner quotes in one word flips the quoting of every word after it.
  if (!specials_all_quoted(line)) return std::nullopt;
  return line;
}

}  // namespace platform
