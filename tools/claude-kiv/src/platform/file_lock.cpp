// The portable half of the file lock: ownership and the bounded wait.
#include "platform/file_lock.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/os.h"

namespace platform {

namespace {

// A busy lock is tried again after 1 ms, then after twice as long each time, up to this.
constexpr std::uint64_t LOCK_RETRY_MAX_MS = 5;

// Let go before the close: Windows may keep a closed handle's lock for a while.
void release_lock(std::intptr_t handle) {
  unlock_handle(handle);
  close_lock_handle(handle);
}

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

LockOutcome lock_handle_within(std::intptr_t handle, std::uint64_t wait_ms) {
  const auto deadline = steady_after(wait_ms);
  std::uint64_t retry_ms = 1;
  for (;;) {
    const LockOutcome outcome = try_lock_handle(handle);
    if (outcome != LockOutcome::Busy || std::chrono::steady_clock::now() >= deadline) {
      return outcome;
    }
    sleep_ms(retry_ms);
    retry_ms = std::min(retry_ms * 2, LOCK_RETRY_MAX_MS);
  }
}

LockAttempt try_lock_file(const std::string& path) { return lock_file_within(path, 0); }

LockAttempt lock_file_within(const std::string& path, std::uint64_t wait_ms) {
  LockAttempt attempt;
  const std::intptr_t handle = open_lock_handle(path);
  if (handle == NO_LOCK_HANDLE) return attempt;
  attempt.outcome = lock_handle_within(handle, wait_ms);
  if (attempt.outcome != LockOutcome::Held) {
    close_lock_handle(handle);
    return attempt;
  }
  attempt.lock.handle_ = handle;
  attempt.lock.release_ = release_lock;
  return attempt;
}

}  // namespace platform
