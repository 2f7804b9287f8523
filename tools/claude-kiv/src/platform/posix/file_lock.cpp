// POSIX: the file lock is flock on a descriptor that children do not inherit; a folder's
// descriptor carries one like a file's does.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os.h"
#include "platform/posix/fd.h"

namespace platform {

namespace {

// Closing the only descriptor drops the lock.
void close_lock(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace

std::intptr_t open_lock_handle(const std::string& path) {
  const int fd = posix::open_regular(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  return fd < 0 ? NO_LOCK_HANDLE : fd;
}

void close_lock_handle(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

LockOutcome try_lock_handle(std::intptr_t handle) {
  for (;;) {
    if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) return LockOutcome::Held;
    if (errno != EINTR) return errno == EWOULDBLOCK ? LockOutcome::Busy : LockOutcome::Unavailable;
  }
}

void unlock_handle(std::intptr_t handle) { ::flock(static_cast<int>(handle), LOCK_UN); }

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
