// Win32: the shared record is LockFileEx on its own handle, read and written in place.
#include "platform/shared_record.h"

#include "platform/file_lock.h"
#include "platform/os.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

constexpr std::uint64_t RETRY_MS = 1;

LockOutcome try_lock(HANDLE h) {
  OVERLAPPED at{};
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return LockOutcome::Held;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockOutcome::Busy : LockOutcome::Unavailable;
}

bool lock_within(HANDLE h, std::uint64_t wait_ms) {
  return retry_while_busy([h] { return try_lock(h); }, wait_ms, RETRY_MS) == LockOutcome::Held;
}

}  // namespace

struct SharedRecord::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
};

SharedRecord::SharedRecord(const std::string& path) : impl_(std::make_unique<Impl>()) {
  impl_->h = CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

SharedRecord::~SharedRecord() {
  if (impl_->h != INVALID_HANDLE_VALUE) CloseHandle(impl_->h);
}

bool SharedRecord::is_open() const { return impl_->h != INVALID_HANDLE_VALUE; }

bool SharedRecord::update(const std::function<std::string(std::string_view)>& change,
                          std::uint64_t wait_ms) {
  const HANDLE h = impl_->h;
  if (h == INVALID_HANDLE_VALUE || !lock_within(h, wait_ms)) return false;
  char buf[RECORD_MAX];
  DWORD n = 0;
  OVERLAPPED from{};
  bool ok = ReadFile(h, buf, sizeof buf, &n, &from) != 0 || GetLastError() == ERROR_HANDLE_EOF;
  if (ok) {
    const std::string next = change(std::string_view(buf, n));
    DWORD w = 0;
    OVERLAPPED to{};
    ok = WriteFile(h, next.data(), static_cast<DWORD>(next.size()), &w, &to) != 0 &&
         w == next.size();
    if (ok && next.size() < n) {
      LARGE_INTEGER end{};
      end.QuadPart = static_cast<LONGLONG>(next.size());
      ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) != 0 && SetEndOfFile(h) != 0;
    }
  }
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  return ok;
}

}  // namespace platform
