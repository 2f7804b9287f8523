// The PATH walk, one copy for both systems over their rules.
#include <cctype>

#include "platform/os.h"

namespace platform {

namespace {

bool ends_with_any_case(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  const std::string_view end = text.substr(text.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(end[i])) !=
        std::tolower(static_cast<unsigned char>(tail[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> find_program_in(std::string_view name,
                                           const std::optional<std::string>& path,
                                           const ProgramRules& rules) {
  if (name.find_first_of(rules.dir_separators) != std::string_view::npos) {
    return std::string(name);
  }
  std::string file(name);
  if (!ends_with_any_case(file, rules.suffix)) file += rules.suffix;
  if (!path) return std::nullopt;
  std::size_t start = 0;
  while (start <= path->size()) {
    auto end = path->find(rules.list_separator, start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    start = end + 1;
    if (rules.quoted_entries && dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (dir.empty() || !rules.is_absolute(dir)) continue;  // never the current folder
    const bool joined = rules.dir_separators.find(dir.back()) != std::string_view::npos;
    std::string candidate = dir;
    if (!joined) candidate += rules.dir_separators.front();
    candidate += file;
    if (rules.is_program_file(candidate)) return candidate;
  }
  return std::nullopt;
}

char path_list_separator() { return program_rules().list_separator; }

std::optional<std::string> find_program(std::string_view name) {
  return find_program_in(name, get_env("PATH"), program_rules());
}

}  // namespace platform
