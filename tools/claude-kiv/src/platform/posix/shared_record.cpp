// POSIX: the shared record is flock on its own descriptor, read and written in place.
#include "platform/shared_record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/os.h"

namespace platform {

namespace {

constexpr std::uint64_t RETRY_MS = 1;

LockOutcome try_lock(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return LockOutcome::Held;
    if (errno != EINTR) return errno == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Unavailable;
  }
}

bool lock_within(int fd, std::uint64_t wait_ms) {
  return retry_while_busy([fd] { return try_lock(fd); }, wait_ms, RETRY_MS) == LockOutcome::Held;
}

}  // namespace

struct SharedRecord::Impl {
  int fd = -1;
};

SharedRecord::SharedRecord(const std::string& path) : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

SharedRecord::~SharedRecord() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

bool SharedRecord::is_open() const { return impl_->fd >= 0; }

bool SharedRecord::update(const std::function<std::string(std::string_view)>& change,
                          std::uint64_t wait_ms) {
  const int fd = impl_->fd;
  if (fd < 0 || !lock_within(fd, wait_ms)) return false;
  char buf[RECORD_MAX];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  bool ok = n >= 0;
  if (ok) {
    const std::string next = change(std::string_view(buf, static_cast<std::size_t>(n)));
    ssize_t w;
    do {
      w = ::pwrite(fd, next.data(), next.size(), 0);
    } while (w < 0 && errno == EINTR);
    ok = w == static_cast<ssize_t>(next.size());
    if (ok && next.size() < static_cast<std::size_t>(n)) {
      ok = ::ftruncate(fd, static_cast<off_t>(next.size())) == 0;
    }
  }
  ::flock(fd, LOCK_UN);
  return ok;
}

}  // namespace platform
