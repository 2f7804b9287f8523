// Win32 side of the junctions: a mount-point reparse point set on an empty folder.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <winioctl.h>
// clang-format on

#include "platform/junction.h"

#include <vector>

#include "platform/win32/reparse.h"
#include "platform/win32/wide.h"

namespace platform {

using win32::last_error_text;
using win32::widen;

namespace {

// The first call, with no buffer, returns the size needed including the null; the second returns
// the length without it.
std::optional<std::wstring> full_path(const std::wstring& path) {
  DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  for (auto& c : out) {
    if (c == L'/') c = L'\\';
  }
  while (out.size() > 3 && out.back() == L'\\') out.pop_back();
  return out;
}

}  // namespace

bool is_junction(const std::string& path) {
  WIN32_FIND_DATAW data{};
  const HANDLE find = FindFirstFileW(widen(path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  // dwReserved0 holds the entry's reparse tag; any name-surrogate tag counts, symbolic links as
  // well as mount points.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
         IsReparseTagNameSurrogate(data.dwReserved0);
}

// Makes an empty folder at `link` and sets on it a mount point naming the full target path; after
// any failure following the folder's creation, the folder is removed.
FileResult make_junction(const std::string& link, const std::string& target) {
  const auto target_full = full_path(widen(target));
  if (!target_full) return FileResult::failed(last_error_text());
  const std::wstring substitute = L"\\??\\" + *target_full;
  const std::wstring& print = *target_full;

  // Both names with a null each, in bytes: target "C:\t" gives an 8-character substitute, so
  // (8+1+4+1)*2 = 28.
  const std::size_t names_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  if (sizeof(win32::ReparseBuffer) + names_bytes > MAXIMUM_REPARSE_DATA_BUFFER_SIZE) {
    return FileResult::failed("the target path is too long for a junction");
  }
  const std::wstring wlink = widen(link);
  if (!CreateDirectoryW(wlink.c_str(), nullptr)) return FileResult::failed(last_error_text());
  const HANDLE dir =
      CreateFileW(wlink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    const std::string error = last_error_text();
    RemoveDirectoryW(wlink.c_str());
    return FileResult::failed(error);
  }
  // Both names, each followed by a terminating null, after the header.
  std::vector<char> buf(sizeof(win32::ReparseBuffer) + names_bytes, '\0');
  auto* header = reinterpret_cast<win32::ReparseBuffer*>(buf.data());
  header->tag = IO_REPARSE_TAG_MOUNT_POINT;
  header->data_length =
      static_cast<USHORT>(sizeof(win32::ReparseBuffer) - win32::REPARSE_HEADER_SIZE + names_bytes);
  // Offsets count from the start of the names; the print name follows the substitute and its null,
  // and the lengths leave out the nulls.
  header->substitute_offset = 0;
  header->substitute_length = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  header->print_offset = static_cast<USHORT>((substitute.size() + 1) * sizeof(wchar_t));
  header->print_length = static_cast<USHORT>(print.size() * sizeof(wchar_t));
  auto* names = reinterpret_cast<wchar_t*>(buf.data() + sizeof(win32::ReparseBuffer));
  substitute.copy(names, substitute.size());
  print.copy(names + substitute.size() + 1, print.size());

  DWORD returned = 0;
  const BOOL set = DeviceIoControl(dir, FSCTL_SET_REPARSE_POINT, buf.data(),
                                   static_cast<DWORD>(buf.size()), nullptr, 0, &returned, nullptr);
  // The error text is taken before CloseHandle can replace the last error.
  const std::string error = set ? "" : last_error_text();
  CloseHandle(dir);
  if (!set) {
    RemoveDirectoryW(wlink.c_str());
    return FileResult::failed(error);
  }
  return {};
}

}  // namespace platform
