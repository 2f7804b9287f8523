// Text and handle helpers the Win32 files share. Texts cross the system boundary as UTF-16.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

std::wstring widen(std::string_view s);
// Unpaired surrogates become U+FFFD (the system converter's default for invalid input).
std::string narrow(std::wstring_view w);
// The last error as one sentence without its final stop.
std::string last_error_text();
bool write_handle(HANDLE h, std::string_view data);
// CreateFileW for a file on disk only: a pipe, console or other device in its place is closed
// again and answers INVALID_HANDLE_VALUE (its reads could block). With `no_link` a symbolic link
// or other reparse point in the file's place is refused instead of followed.
HANDLE open_regular(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags = FILE_ATTRIBUTE_NORMAL, bool no_link = false);

// Closes the handle it owns.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

}  // namespace platform::win32
