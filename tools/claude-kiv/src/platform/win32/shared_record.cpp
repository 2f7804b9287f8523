// Win32: the shared record and its flag bytes are read and written in place at explicit offsets;
// the flags lie outside the locked first byte, so they can be written while another process
// holds the lock.
#include "platform/shared_record.h"

#include <cstring>

#include "platform/os.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// An OVERLAPPED naming the file offset `at`.
OVERLAPPED at_offset(std::uint64_t at) {
  OVERLAPPED o{};
  o.Offset = static_cast<DWORD>(at);
  o.OffsetHigh = static_cast<DWORD>(at >> 32);
  return o;
}

// Bytes read at `at`; -1 on a failed read (the end of the file reads as 0 bytes).
long read_at(HANDLE h, char* buf, DWORD n, std::uint64_t at) {
  OVERLAPPED from = at_offset(at);
  DWORD got = 0;
  if (!ReadFile(h, buf, n, &got, &from)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<long>(got);
}

// A short write sets no error: it ran out of room.
bool write_at(HANDLE h, std::string_view data, std::uint64_t at) {
  OVERLAPPED to = at_offset(at);
  DWORD w = 0;
  if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &w, &to)) return false;
  if (w != data.size()) SetLastError(ERROR_DISK_FULL);
  return w == data.size();
}

}  // namespace

std::optional<std::string> SharedRecord::read() {
  char buf[RECORD_MAX];
  const long n = read_at(as_handle(handle_), buf, sizeof buf, 0);
  if (n < 0) return std::nullopt;
  const auto len = static_cast<std::size_t>(n);
  const void* nul = std::memchr(buf, '\0', len);
  return std::string(buf, nul ? static_cast<const char*>(nul) - buf : len);
}

FileResult SharedRecord::write(std::string_view text) {
  const HANDLE h = as_handle(handle_);
  if (text.size() > RECORD_MAX) return FileResult::failed(RECORD_TOO_LONG);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(text.size());
  if (!write_at(h, text, 0) || !SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    return FileResult::failed(win32::last_error_text());
  }
  return {};
}

void put_byte_at(std::intptr_t handle, char byte, std::uint64_t at) {
  write_at(as_handle(handle), std::string_view(&byte, 1), at);
}

std::optional<char> byte_at(std::intptr_t handle, std::uint64_t at) {
  char c = 0;
  if (read_at(as_handle(handle), &c, 1, at) != 1) return std::nullopt;
  return c;
}

}  // namespace platform
