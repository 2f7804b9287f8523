// File-descriptor helpers the POSIX files share.
#pragma once

#include <string>
#include <string_view>

namespace platform::posix {

// Writes all of `data`, resuming after signals; false on a failed write.
bool write_all(int fd, std::string_view data);
std::string errno_text(int e);
// Opens a regular file only, never waiting: a FIFO or device in its place fails (errno ENXIO; a
// folder EISDIR) instead of blocking the open or the reads that follow.
int open_regular(const char* path, int flags, unsigned mode = 0);

}  // namespace platform::posix
