// File-descriptor helpers the POSIX files share.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// Writes all of `data`, resuming after signals; false on a failed write.
bool write_all(int fd, std::string_view data);
std::string errno_text(int e);

}  // namespace platform::posix
