// A spill file and the pointer that stands in a context for the delivery written to it. The hook
// writes both; digest reads the pointer back out of a transcript and follows it to the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tag_scan {

// A spill file's name is "zaru-drain-{session}-{ms}-{pid}.txt".
inline constexpr std::string_view SPILL_FILE_PREFIX = "zaru-drain-";
inline constexpr std::string_view SPILL_FILE_EXT = ".txt";

// The pointer's opening tag: `<zaru_overflow bytes="{len}" cap="{cap}" spilled_to="{path}">`.
std::string spill_pointer_open(std::size_t len, std::size_t cap, std::string_view path);

// The spill file a pointer names, when the context (past white space) is one and the named file
// is a spill's: a pointer quoted inside a message, or one naming any other file, gives nothing.
std::optional<std::string> spill_pointer_path(std::string_view context);

}  // namespace tag_scan
