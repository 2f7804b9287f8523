// The portable half of the file lock: ownership and the bounded wait.
#include "platform/file_lock.h"

#include <chrono>
#include <utility>

#include "platform/platform.h"

namespace platform {

namespace {

// How often a busy lock is tried again while waiting for it.
constexpr std::uint64_t LOCK_RETRY_MS = 5;

}  // namespace

FileLock::~FileLock() { release(); }

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, NO_HANDLE)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, NO_HANDLE);
  }
  return *this;
}

LockAttempt lock_file_within(const std::string& path, std::uint64_t wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    LockAttempt attempt = try_lock_file(path);
    if (attempt.outcome != LockOutcome::Busy || std::chrono::steady_clock::now() >= deadline) {
      return attempt;
    }
    sleep_ms(LOCK_RETRY_MS);
  }
}

}  // namespace platform
