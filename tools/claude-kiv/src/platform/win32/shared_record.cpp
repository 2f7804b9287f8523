// Win32: the shared record is read and written in place at explicit offsets; a wish is one byte
// past the record's room and a mark the byte after it, outside the locked first byte, so they can
// be written while another process holds the lock.
#include "platform/shared_record.h"

#include <cstring>

#include "platform/win32/wide.h"

namespace platform {

namespace {

constexpr DWORD WISH_AT = SharedRecord::RECORD_MAX;
constexpr DWORD MARK_AT = WISH_AT + 1;
constexpr char WISH = 'w';
constexpr char MARK = 'm';

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Bytes read at `at`; -1 on a failed read (the end of the file reads as 0 bytes).
long read_at(HANDLE h, char* buf, DWORD n, DWORD at) {
  OVERLAPPED from{};
  from.Offset = at;
  DWORD got = 0;
  if (!ReadFile(h, buf, n, &got, &from)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<long>(got);
}

// A short write sets no error: it ran out of room.
bool write_at(HANDLE h, std::string_view data, DWORD at) {
  OVERLAPPED to{};
  to.Offset = at;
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

namespace {

void put_flag(std::intptr_t handle, char flag, DWORD at) {
  write_at(as_handle(handle), std::string_view(&flag, 1), at);
}

// A mark alone leaves a gap where the wish goes: that reads as a zero byte, not as a wish.
bool has_flag(std::intptr_t handle, char flag, DWORD at) {
  char c = 0;
  return read_at(as_handle(handle), &c, 1, at) == 1 && c == flag;
}

}  // namespace

void SharedRecord::wish() {
  if (is_open()) put_flag(handle_, WISH, WISH_AT);
}

bool SharedRecord::wished() { return is_open() && has_flag(handle_, WISH, WISH_AT); }

void SharedRecord::mark_behind() {
  if (is_open()) put_flag(handle_, MARK, MARK_AT);
}

bool SharedRecord::behind() { return is_open() && has_flag(handle_, MARK, MARK_AT); }

}  // namespace platform
