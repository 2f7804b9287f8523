// POSIX: the shared record is read and written in place with pread and pwrite; a wish is one
// byte past the record's room, a mark the byte after it.
#include "platform/shared_record.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/fd.h"

namespace platform {

namespace {

constexpr off_t WISH_AT = SharedRecord::RECORD_MAX;
constexpr off_t MARK_AT = WISH_AT + 1;
constexpr char WISH = 'w';
constexpr char MARK = 'm';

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
  if (!write_at(fd, text, 0) || ::ftruncate(fd, static_cast<off_t>(text.size())) != 0) {
    return FileResult::failed(posix::errno_text(errno));
  }
  return {};
}

namespace {

void put_flag(std::intptr_t handle, char flag, off_t at) {
  write_at(static_cast<int>(handle), std::string_view(&flag, 1), at);
}

// A mark alone leaves a hole where the wish goes: that reads as a zero byte, not as a wish.
bool has_flag(std::intptr_t handle, char flag, off_t at) {
  char c = 0;
  return read_at(static_cast<int>(handle), &c, 1, at) == 1 && c == flag;
}

}  // namespace

void SharedRecord::wish() {
  if (is_open()) put_flag(handle_, WISH, WISH_AT);
}

bool SharedRecord::wished() { return is_open() && has_flag(handle_, WISH, WISH_AT); }

void SharedRecord::mark_behind() {
  if (is_open()) put_flag(handle_, MARK, MARK_AT);
}

bool SharedRecord::behind() { return is_open() && has_flag(handle_, MARK, MARK_AT); }

}  // namespace platform
