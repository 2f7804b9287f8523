// An exclusive lock shared by every process that locks the same file or folder, for work that
// must run one process at a time. The system drops the lock when its holder ends, however it
// ends, so a crashed holder never leaves it stuck. Children never inherit it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

struct LockAttempt;

class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return handle_ != NO_HANDLE; }
  void release();
  const std::string& error() const { return error_; }  // the system's error text when not held

 private:
  friend LockAttempt lock_file_within(const std::string& path, std::uint64_t wait_ms);
  friend FileLock lock_folder(const std::string& folder);
  static constexpr std::intptr_t NO_HANDLE = -1;
  using Release = void (*)(std::intptr_t handle);
  std::intptr_t handle_ = NO_HANDLE;
  Release release_ = nullptr;  // how this system lets go of this kind of lock
  std::string error_;
};

struct LockAttempt {
  LockOutcome outcome = LockOutcome::Unavailable;
  FileLock lock;
};

// One attempt, without waiting; the lock file is created when missing.
LockAttempt try_lock_file(const std::string& path);
// Attempts until the lock is taken or `wait_ms` have passed.
LockAttempt lock_file_within(const std::string& path, std::uint64_t wait_ms);

// The lock named by a folder's path, waiting as long as it takes. It creates nothing on disk;
// processes that rewrite a file in that folder take it first. Not held, with the system's error
// text, when it cannot be had.
FileLock lock_folder(const std::string& folder);

}  // namespace platform
