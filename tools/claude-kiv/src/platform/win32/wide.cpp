/*
 * Converts text between UTF-8 and UTF-16, turns the thread's last error into a short message,
 * writes a whole buffer to a handle, and opens files that must be disk files. The two converters
 * use the same pattern: a first call with no output buffer returns the length needed, then a
 * second call fills a string of exactly that length. open_regular opens the file first, then
 * checks its type and attributes on the open handle, and closes it again on refusal.
 */
#include "platform/win32/wide.h"

#include <algorithm>

namespace platform::win32 {

std::wstring widen(std::string_view s) {
  // Empty input returns early because the converter treats a zero length as a failure.
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

std::string last_error_text() {
  const DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // n counts the wide characters written, without the terminating null.
  std::string text = n > 0 ? narrow(std::wstring_view(buf, n)) : "";
  if (buf != nullptr) LocalFree(buf);
  // System messages end in a stop and CR LF, so "Access is denied.\r\n" becomes "Access is
  // denied".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text.empty() ? "error " + std::to_string(code) : text;
}

bool write_handle(HANDLE h, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Each write is capped at 1 << 20 = 1048576 bytes so the DWORD count cannot overflow. A
    // partial write only advances `done`, and the loop goes on from there.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, chunk, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

HANDLE open_regular(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                    DWORD flags, bool no_link) {
  // Reading the attributes needs its own right, which an append-only handle lacks.
  if (no_link) {
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    access |= FILE_READ_ATTRIBUTES;
  }
  const HANDLE h =
      CreateFileW(widen(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool on_disk = GetFileType(h) == FILE_TYPE_DISK;
  // If the attributes cannot be read, the file counts as linked and is refused.
  const bool linked = no_link && (!GetFileInformationByHandle(h, &info) ||
                                  (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0);
  if (on_disk && !linked) return h;
  CloseHandle(h);
  // A refused link takes precedence over a non-disk type when choosing the error code.
  SetLastError(linked ? ERROR_CANT_ACCESS_FILE : ERROR_BAD_FILE_TYPE);
  return INVALID_HANDLE_VALUE;
}

}  // namespace platform::win32
