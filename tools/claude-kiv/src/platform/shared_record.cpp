// The portable half of the shared record: its handle is a lock file's, locked and waited for as
// every lock file is. A wish is one byte past the record's room, a mark the byte after it, so
// that either can be written while another process holds the lock.
#include "platform/shared_record.h"

#include "platform/os.h"

namespace platform {

namespace {

constexpr std::uint64_t WISH_AT = SharedRecord::RECORD_MAX;
constexpr std::uint64_t MARK_AT = WISH_AT + 1;
constexpr char WISH = 'w';
constexpr char MARK = 'm';

// A mark alone leaves a hole where the wish goes: that reads as a zero byte, not as a wish.
bool has_flag(std::intptr_t handle, char flag, std::uint64_t at) {
  return byte_at(handle, at) == flag;
}

}  // namespace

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

void SharedRecord::wish() {
  if (is_open()) put_byte_at(handle_, WISH, WISH_AT);
}

bool SharedRecord::wished() { return is_open() && has_flag(handle_, WISH, WISH_AT); }

void SharedRecord::mark_behind() {
  if (is_open()) put_byte_at(handle_, MARK, MARK_AT);
}

bool SharedRecord::behind() { return is_open() && has_flag(handle_, MARK, MARK_AT); }

bool SharedRecord::update(const std::function<std::string(std::string_view)>& change,
                          std::uint64_t wait_ms) {
  if (lock_within(wait_ms) != LockOutcome::Held) return false;
  const auto held = read();
  const bool ok = held && write(change(*held));
  unlock();
  return ok;
}

}  // namespace platform
