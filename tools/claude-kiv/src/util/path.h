// Splitting a path at its last separator, as pure text (no file system). Both "/" and "\" count:
// a path may come from either system.
#pragma once

#include <optional>
#include <string_view>

namespace util {

// What follows the last separator; the whole path when it has none.
std::string_view file_name_of(std::string_view path);
// What precedes the last separator (empty for a name right under the root); absent when the path
// has no separator.
std::optional<std::string_view> parent_path(std::string_view path);

}  // namespace util
