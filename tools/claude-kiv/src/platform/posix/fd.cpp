/*
 * Descriptor helpers: a write loop that retries after signals and partial writes, errno as text,
 * and an open that keeps only regular files.
 */
#include "platform/posix/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::posix {

bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // A partial write only advances `done`, so the next pass writes the rest.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string errno_text(int e) { return std::strerror(e); }

int open_regular(const char* path, int flags, unsigned mode) {
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_CLOEXEC keeps the
  // descriptor out of started programs.
  const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  // If fstat failed, st stays zeroed, so the error is ENXIO; the errno is kept across close, which
  // may change it.
  const int e = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  ::close(fd);
  errno = e;
  return -1;
}

}  // namespace platform::posix
