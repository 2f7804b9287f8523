// The portable half of the file lock: ownership and the bounded wait.
#include "platform/file_lock.h"

#include <utility>

#include "platform/os.h"

namespace platform {

namespace {

// How often a busy lock is tried again while waiting for it.
constexpr std::uint64_t LOCK_RETRY_MS = 5;

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, NO_HANDLE)),
      release_(other.release_),
      error_(std::move(other.error_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, NO_HANDLE);
    release_ = other.release_;
    error_ = std::move(other.error_);
  }
  return *this;
}

void FileLock::release() {
  if (handle_ == NO_HANDLE) return;
  release_(handle_);
  handle_ = NO_HANDLE;
}

LockAttempt lock_file_within(const std::string& path, std::uint64_t wait_ms) {
  LockAttempt attempt;
  retry_while_busy(
      [&] {
        attempt = try_lock_file(path);
        return attempt.outcome;
      },
      wait_ms, LOCK_RETRY_MS);
  return attempt;
}

}  // namespace platform
