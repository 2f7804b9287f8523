// The PATH walk, one copy for both systems over their rules.
#include "platform/program_search.h"

#include <array>
#include <cctype>

#include "platform/os.h"

namespace platform {

// Compares byte by byte through tolower on unsigned char, so "KIV.EXE" ends with ".exe"; an empty
// tail always matches.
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

std::optional<std::string> walk_path(std::string_view name,
                                     std::span<const std::string_view> suffixes,
                                     const std::optional<std::string>& path,
                                     const ProgramRules& rules,
                                     bool (*accept)(const std::string& path)) {
  if (!path) return std::nullopt;
  std::size_t start = 0;
  // The `<=` lets the entry after the last separator be read: "a;b;" yields "a", "b" and an empty
  // entry, which the check below skips.
  while (start <= path->size()) {
    auto end = path->find(rules.list_separator, start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    start = end + 1;
    // Quotes are stripped only where the rules allow quoted entries, and only when both ends carry
    // one.
    if (rules.quoted_entries && dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (dir.empty() || !rules.is_absolute(dir)) continue;  // never the current folder
    // A separator is added only when the folder lacks one: with '/' among the separators,
    // "/usr/bin/" and "/usr/bin" both give "/usr/bin/kiv".
    const bool joined = rules.dir_separators.find(dir.back()) != std::string_view::npos;
    if (!joined) dir += rules.dir_separators.front();
    dir.append(name);
    for (const auto suffix : suffixes) {
      std::string candidate = dir + std::string(suffix);
      if (accept(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_program_in(std::string_view name,
                                           const std::optional<std::string>& path,
                                           const ProgramRules& rules) {
  // A name holding a folder separator is taken as a path already and returned unsearched and
  // unchecked.
  if (name.find_first_of(rules.dir_separators) != std::string_view::npos) {
    return std::string(name);
  }
  // The suffix is used only when the name does not already end with it in any case: "kiv" is tried
  // as "kiv" plus the suffix, and a name ending in it is tried bare. An empty rules suffix always
  // matches, so the bare name is tried.
  const std::array<std::string_view, 1> suffix = {
      ends_with_any_case(name, rules.suffix) ? std::string_view() : rules.suffix};
  return walk_path(name, suffix, path, rules, rules.is_program_file);
}

char path_list_separator() { return program_rules().list_separator; }

std::optional<std::string> find_program(std::string_view name) {
  return find_program_in(name, get_env("PATH"), program_rules());
}

std::optional<std::string> find_file_on_path(std::string_view name,
                                             std::span<const std::string_view> suffixes,
                                             const std::optional<std::string>& search_path) {
  // Accepts any existing file through is_file, not the program test that find_program_in passes.
  return walk_path(name, suffixes, search_path, program_rules(), is_file);
}

}  // namespace platform
