// Win32: the file lock is LockFileEx on the lock file's first byte, through a handle that
// children do not inherit; a folder's lock is a named mutex.
#include "platform/file_lock.h"

#include <cwctype>

#include "platform/os.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::last_error_text;
using win32::widen;

namespace {

void release_mutex(std::intptr_t handle) {
  const HANDLE mutex = reinterpret_cast<HANDLE>(handle);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace

std::intptr_t open_lock_handle(const std::string& path) {
  const HANDLE h = win32::open_regular(path, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, /*no_link=*/true);
  return h == INVALID_HANDLE_VALUE ? NO_LOCK_HANDLE : reinterpret_cast<std::intptr_t>(h);
}

void close_lock_handle(std::intptr_t handle) { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

// The lock is the file's first byte.
LockOutcome try_lock_handle(std::intptr_t handle) {
  OVERLAPPED at{};
  if (LockFileEx(reinterpret_cast<HANDLE>(handle),
                 LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return LockOutcome::Held;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockOutcome::Busy : LockOutcome::Unavailable;
}

void unlock_handle(std::intptr_t handle) {
  OVERLAPPED at{};
  UnlockFileEx(reinterpret_cast<HANDLE>(handle), 0, 1, 0, &at);
}

FileLock lock_folder(const std::string& folder) {
  FileLock lock;
  // A folder cannot carry a byte-range lock here, so the lock is a named mutex whose name is
  // derived from the folder's full path, case folded; the system hands an abandoned one on.
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(widen(folder).c_str(), static_cast<DWORD>(full.size()), full.data(),
                             nullptr);
  if (n > full.size()) {
    full.resize(n);
    n = GetFullPathNameW(widen(folder).c_str(), n, full.data(), nullptr);
  }
  if (n == 0) {
    lock.error_ = last_error_text();
    return lock;
  }
  full.resize(n);
  std::uint64_t hash = 1469598103934665603ull;
  for (wchar_t c : full) {
    if (c == L'/') c = L'\\';
    hash = (hash ^ static_cast<std::uint64_t>(std::towlower(c))) * 1099511628211ull;
  }
  wchar_t name[64];
  swprintf(name, 64, L"Local\\claude-kiv-folder-lock-%016llx",
           static_cast<unsigned long long>(hash));
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) {
    lock.error_ = last_error_text();
    return lock;
  }
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    lock.error_ = last_error_text();
    CloseHandle(mutex);
    return lock;
  }
  lock.handle_ = reinterpret_cast<std::intptr_t>(mutex);
  lock.release_ = release_mutex;
  return lock;
}

}  // namespace platform
