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
