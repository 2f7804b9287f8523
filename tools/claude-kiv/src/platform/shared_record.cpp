// The portable half of the shared record: its handle is a lock file's, locked and waited for as
// every lock file is.
#include "platform/shared_record.h"

#include "platform/os.h"

namespace platform {

SharedRecord::SharedRecord(const std::string& path) : handle_(open_lock_handle(path)) {}

SharedRecord::~SharedRecord() {
  if (is_open()) close_lock_handle(handle_);
}

bool SharedRecord::is_open() const { return handle_ != NO_LOCK_HANDLE; }

LockOutcome SharedRecord::try_lock() {
  return is_open() ? try_lock_handle(handle_) : LockOutcome::Unavailable;
}

LockOutcome SharedRecord::lock_within(std::uint64_t wait_ms) {
  return is_open() ? lock_handle_within(handle_, wait_ms) : LockOutcome::Unavailable;
}

void SharedRecord::unlock() {
  if (is_open()) unlock_handle(handle_);
}

bool SharedRecord::update(const std::function<std::string(std::string_view)>& change,
                          std::uint64_t wait_ms) {
  if (lock_within(wait_ms) != LockOutcome::Held) return false;
  const auto held = read();
  const bool ok = held && write(change(*held));
  unlock();
  return ok;
}

}  // namespace platform
