// Win32 side of the checked file operations.
#include "platform/os.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::last_error_text;
using win32::widen;

std::string system_error_text() { return last_error_text(); }

// The open allows reading, writing and deletion by others, so other processes are not blocked. A
// missing file or folder gives Missing, and any other open failure gives Unreadable.
FileRead read_file_checked(const std::string& path) {
  FileRead r;
  win32::Handle f;
  f.h = win32::open_regular(path, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (f.h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    r.outcome = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                    ? ReadOutcome::Missing
                    : ReadOutcome::Unreadable;
    r.error = last_error_text();
    return r;
  }
  // Reads in 64 KiB chunks until ReadFile reports 0 bytes at end of file.
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) {
      r.outcome = ReadOutcome::Unreadable;
      r.error = last_error_text();
      // A read error clears the partial text, so callers never get half a file.
      r.text.clear();
      return r;
    }
    if (n == 0) break;
    r.text.append(buf, n);
  }
  r.outcome = ReadOutcome::Read;
  return r;
}

// CREATE_NEW fails if the path already exists, so an existing file is never overwritten. Share
// mode 0 keeps others out while writing. FlushFileBuffers must succeed before success is reported.
// The mode_of argument is not used on this side.
FileResult write_file_durable(const std::string& path, std::string_view data,
                              const std::string& /*mode_of*/) {
  win32::Handle f;
  f.h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return FileResult::failed(last_error_text());
  if (!win32::write_handle(f.h, data)) return FileResult::failed(last_error_text());
  if (!FlushFileBuffers(f.h)) return FileResult::failed(last_error_text());
  return {};
}

FileResult copy_file_new(const std::string& from, const std::string& to) {
  // TRUE makes the copy fail when the destination exists, matching the create-new rule of
  // write_file_durable.
  if (CopyFileW(widen(from).c_str(), widen(to).c_str(), TRUE)) return {};
  return FileResult::failed(last_error_text());
}

}  // namespace platform
