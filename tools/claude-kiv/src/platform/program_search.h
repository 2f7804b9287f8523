// The one PATH walk, for callers that name the suffixes a program may carry (the Claude Code
// locator: on Windows its npm install is a .cmd shim beside any .exe).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// The first existing file {folder}{name}{suffix} over the absolute entries of `search_path`,
// folders first, suffixes in order. This system's rules join and separate the entries (on
// Windows an entry may be quoted); the suffixes are always appended.
std::optional<std::string> find_file_on_path(std::string_view name,
                                             std::span<const std::string_view> suffixes,
                                             const std::optional<std::string>& search_path);

}  // namespace platform
