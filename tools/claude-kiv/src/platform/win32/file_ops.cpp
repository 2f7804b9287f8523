// Win32 side of the checked file operations.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform/file_ops.h"

#include <windows.h>

#include <cwctype>
#include <vector>

#include "platform/win32/wide.h"

namespace platform {

using win32::last_error_text;
using win32::widen;

FileRead read_file_checked(const std::string& path) {
  FileRead r;
  win32::Handle f;
  f.h = win32::open_regular(path, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (f.h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    r.kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                 ? FileRead::Kind::Missing
                 : FileRead::Kind::Unreadable;
    r.error = last_error_text();
    return r;
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) {
      r.kind = FileRead::Kind::Unreadable;
      r.error = last_error_text();
      r.text.clear();
      return r;
    }
    if (n == 0) break;
    r.text.append(buf, n);
  }
  r.kind = FileRead::Kind::Ok;
  return r;
}

std::optional<std::string> write_file_durable(const std::string& path, std::string_view data,
                                              const std::string& /*mode_of*/) {
  win32::Handle f;
  f.h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return last_error_text();
  if (!win32::write_handle(f.h, data)) return last_error_text();
  if (!FlushFileBuffers(f.h)) return last_error_text();
  return std::nullopt;
}

std::optional<std::string> rename_over(const std::string& from, const std::string& to) {
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return std::nullopt;
  }
  return last_error_text();
}

std::optional<std::string> copy_file_new(const std::string& from, const std::string& to) {
  if (CopyFileW(widen(from).c_str(), widen(to).c_str(), TRUE)) return std::nullopt;
  return last_error_text();
}

struct FolderLock::Impl {
  HANDLE mutex = nullptr;
  std::string error;
};

FolderLock::FolderLock(const std::string& folder) : impl_(std::make_unique<Impl>()) {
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
    impl_->error = last_error_text();
    return;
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
  impl_->mutex = CreateMutexW(nullptr, FALSE, name);
  if (impl_->mutex == nullptr) {
    impl_->error = last_error_text();
    return;
  }
  const DWORD waited = WaitForSingleObject(impl_->mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    impl_->error = last_error_text();
    CloseHandle(impl_->mutex);
    impl_->mutex = nullptr;
  }
}

FolderLock::~FolderLock() {
  if (impl_->mutex == nullptr) return;
  ReleaseMutex(impl_->mutex);
  CloseHandle(impl_->mutex);
}

bool FolderLock::held() const { return impl_->mutex != nullptr; }

const std::string& FolderLock::error() const { return impl_->error; }

}  // namespace platform
