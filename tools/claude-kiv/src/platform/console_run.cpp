// The cmd.exe command-line rule, kept portable so it is tested on every system.
#include "platform/console_run.h"

#include "platform/os.h"

namespace platform {

namespace {

bool ends_with_any_case(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = text[text.size() - tail.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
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

bool batch_safe(std::string_view word) {
  return word.find_first_of("%!\"\r\n") == std::string_view::npos;
}

std::optional<std::string> batch_command_line(std::string_view program,
                                              const std::vector<std::string>& args) {
  std::string line;
  auto add = [&](std::string_view word) {
    if (!line.empty()) line += ' ';
    line += '"';
    line += word;
    std::size_t backslashes = 0;
    while (backslashes < word.size() && word[word.size() - 1 - backslashes] == '\\') ++backslashes;
    line.append(backslashes, '\\');
    line += '"';
  };
  if (!batch_safe(program)) return std::nullopt;
  add(program);
  for (const auto& arg : args) {
    if (!batch_safe(arg)) return std::nullopt;
    add(arg);
  }
  return line;
}

}  // namespace platform
