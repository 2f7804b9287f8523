// POSIX: the file lock is flock on a descriptor that children do not inherit.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

LockAttempt try_lock_file(const std::string& path) {
  LockAttempt attempt;
  // A link in the lock file's place is refused, not followed: it could name any file to create.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return attempt;
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    attempt.outcome = errno == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Unavailable;
    ::close(fd);
    return attempt;
  }
  attempt.outcome = LockOutcome::Held;
  attempt.lock.handle_ = fd;
  return attempt;
}

void FileLock::release() {
  if (handle_ == NO_HANDLE) return;
  // Closing the only descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = NO_HANDLE;
}

}  // namespace platform
