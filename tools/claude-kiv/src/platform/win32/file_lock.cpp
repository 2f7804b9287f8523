// Win32: the file lock is LockFileEx on the lock file's first byte, through a handle that
// children do not inherit.
#include "platform/file_lock.h"

#include "platform/win32/wide.h"

namespace platform {

LockAttempt try_lock_file(const std::string& path) {
  LockAttempt attempt;
  // A link in the lock file's place is refused, not followed: it could name any file to create.
  const HANDLE h = win32::open_regular(path, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, /*no_link=*/true);
  if (h == INVALID_HANDLE_VALUE) return attempt;
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    attempt.outcome =
        GetLastError() == ERROR_LOCK_VIOLATION ? LockOutcome::Busy : LockOutcome::Unavailable;
    CloseHandle(h);
    return attempt;
  }
  attempt.outcome = LockOutcome::Held;
  attempt.lock.handle_ = reinterpret_cast<std::intptr_t>(h);
  return attempt;
}

void FileLock::release() {
  if (handle_ == NO_HANDLE) return;
  const HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
  handle_ = NO_HANDLE;
}

}  // namespace platform
