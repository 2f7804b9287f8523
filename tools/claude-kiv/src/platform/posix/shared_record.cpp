// POSIX: the shared record and its flag bytes are read and written in place with pread and
// pwrite.
#include "platform/shared_record.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os.h"
#include "platform/posix/fd.h"

namespace platform {

namespace {

// Retries pread while a signal interrupts it. The answer is the byte count, 0 at or past the end
// of the file, or -1 with errno set; pread never moves the file offset.
ssize_t read_at(int fd, char* buf, std::size_t n, off_t at) {
  ssize_t got;
  do {
    got = ::pread(fd, buf, n, at);
  } while (got < 0 && errno == EINTR);
  return got;
}

// A short write sets no errno: it ran out of room.
bool write_at(int fd, std::string_view data, off_t at) {
  ssize_t w;
  do {
    w = ::pwrite(fd, data.data(), data.size(), at);
  } while (w < 0 && errno == EINTR);
  if (w >= 0 && w != static_cast<ssize_t>(data.size())) errno = ENOSPC;
  return w == static_cast<ssize_t>(data.size());
}

}  // namespace

// Reads at most RECORD_MAX bytes from offset 0, so the wish and mark bytes past the room never
// enter the text. An empty file gives an empty string; "ab\0cd" gives "ab".
std::optional<std::string> SharedRecord::read() {
  char buf[RECORD_MAX];
  const ssize_t n = read_at(static_cast<int>(handle_), buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  const auto len = static_cast<std::size_t>(n);
  const void* nul = std::memchr(buf, '\0', len);
  return std::string(buf, nul ? static_cast<const char*>(nul) - buf : len);
}

FileResult SharedRecord::write(std::string_view text) {
  const int fd = static_cast<int>(handle_);
  if (text.size() > RECORD_MAX) return FileResult::failed(RECORD_TOO_LONG);
  // Truncating to the text's length drops both the old tail and the flag bytes past the room:
  // writing "ab" over a 258-byte file leaves a 2-byte file, which is how a write clears a wish and
  // a mark.
  if (!write_at(fd, text, 0) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    return FileResult::failed(posix::errno_text(errno));
  }
  return {};
}

void put_byte_at(std::intptr_t handle, char byte, std::uint64_t at) {
  write_at(static_cast<int>(handle), std::string_view(&byte, 1), static_cast<off_t>(at));
}

// Absent when the read fails and also when the file ends before `at`, as it does after a write has
// truncated it.
std::optional<char> byte_at(std::intptr_t handle, std::uint64_t at) {
  char c = 0;
  if (read_at(static_cast<int>(handle), &c, 1, static_cast<off_t>(at)) != 1) return std::nullopt;
  return c;
}

}  // namespace platform
