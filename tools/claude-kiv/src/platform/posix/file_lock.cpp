// POSIX: the file lock is flock on a descriptor that children do not inherit; a folder's
// descriptor carries one like a file's does.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd.h"

namespace platform {

namespace {

// Closing the only descriptor drops the lock.
void close_lock(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace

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
  attempt.lock.release_ = close_lock;
  return attempt;
}

FileLock lock_folder(const std::string& folder) {
  FileLock lock;
  // The kernel drops the flock when the holder dies.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    lock.error_ = posix::errno_text(errno);
    return lock;
  }
  int rc = 0;
  while ((rc = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    lock.error_ = posix::errno_text(errno);
    ::close(fd);
    return lock;
  }
  lock.handle_ = fd;
  lock.release_ = close_lock;
  return lock;
}

}  // namespace platform
