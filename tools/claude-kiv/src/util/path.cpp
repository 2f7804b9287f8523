/*
 * Splits a path at its last "/" or "\" as plain text: file_name_of keeps what follows it, and
 * parent_path keeps what precedes it or answers nothing when there is no separator.
 */
#include "util/path.h"

namespace util {

namespace {

constexpr std::string_view SEPARATORS = "/\\";

}  // namespace

std::string_view file_name_of(std::string_view path) {
  const auto slash = path.find_last_of(SEPARATORS);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string_view> parent_path(std::string_view path) {
  const auto slash = path.find_last_of(SEPARATORS);
  if (slash == std::string_view::npos) return std::nullopt;
  return path.substr(0, slash);
}

}  // namespace util
