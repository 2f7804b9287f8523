// Win32: files and folders.
#include "platform/win32/wide.h"
// clang-format off
#include <winioctl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/os.h"
#include "platform/win32/reparse.h"

namespace platform {

using win32::Handle;
using win32::last_error_text;
using win32::narrow;
using win32::ReparseBuffer;
using win32::widen;
using win32::write_handle;

namespace {

// False when a read fails before the end of the file.
// Up to `max_bytes` more bytes onto `out`.
bool read_handle_all(HANDLE h, std::string& out, std::uint64_t max_bytes = UINT64_MAX) {
  // Each pass asks for the smaller of the 64 KiB buffer and what is left under the cap. For
  // example, with max_bytes 100001 and 65536 bytes already read, the second pass asks for 34465
  // bytes. This keeps `want` within a DWORD.
  char buf[65536];
  for (std::uint64_t got = 0; got < max_bytes;) {
    const auto want = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buf, max_bytes - got));
    DWORD n = 0;
    // Bytes appended before a failed read stay in `out`; the callers in this file drop the whole
    // result on false.
    if (!ReadFile(h, buf, want, &n, nullptr)) return false;
    // A successful read of zero bytes on this synchronous handle is the end of the file, so what
    // was gathered so far is the whole result.
    if (n == 0) return true;
    out.append(buf, n);
    got += n;
  }
  return true;
}

}  // namespace

// Full sharing lets a file that other processes are writing, renaming or deleting still be opened;
// any open or read failure comes back empty.
std::optional<std::string> read_file(const std::string& path) {
  Handle f;
  f.h = win32::open_regular(path, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  LARGE_INTEGER size{};
  // The size is only a capacity hint: when it cannot be read, reading still goes on, and a file
  // that grows meanwhile is still read until a read returns nothing.
  if (GetFileSizeEx(f.h, &size)) out.reserve(static_cast<std::size_t>(size.QuadPart));
  if (!read_handle_all(f.h, out)) return std::nullopt;
  return out;
}

// The outcome is chosen from the open error: a link in the way, a missing file or folder, or
// anything else counted as unreadable; `no_link` is true only here among the readers.
SmallRead read_small_file(const std::string& path, std::size_t max) {
  Handle f;
  f.h = win32::open_regular(path, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, /*no_link=*/true);
  if (f.h == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_CANT_ACCESS_FILE:  // a junction or symbolic link in its place
        return {SmallReadOutcome::Linked, {}};
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return {SmallReadOutcome::Missing, {}};
      default:
        return {SmallReadOutcome::Unreadable, {}};
    }
  }
  // Read stays the outcome unless the read fails or runs past `max` below.
  SmallRead got{SmallReadOutcome::Read, {}};
  // One byte past `max` tells a longer file without reading the rest of it.
  if (!read_handle_all(f.h, got.text, std::uint64_t{max} + 1)) {
    return {SmallReadOutcome::Unreadable, {}};
  }
  // With max 10, up to 11 bytes are read: an 11-byte or longer file holds 11 bytes and gives
  // TooLong with no text, while a 10-byte file stops at the empty read with all 10 bytes.
  if (got.text.size() > max) return {SmallReadOutcome::TooLong, {}};
  return got;
}

// Returns the file's whole length together with at most `max_bytes` read from `offset`.
std::optional<FileTail> read_file_from(const std::string& path, std::uint64_t offset,
                                       std::uint64_t max_bytes) {
  Handle f;
  f.h = win32::open_regular(path, GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING);
  if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.h, &size)) return std::nullopt;
  FileTail tail;
  tail.length = static_cast<std::uint64_t>(size.QuadPart);
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(offset);
  // The read is skipped when the offset lies past the end or the seek fails, and the tail then
  // holds only the length. With length 100 and offset 150, bytes stay empty and length is 100;
  // only a failed read gives nothing at all.
  if (offset <= tail.length && SetFilePointerEx(f.h, pos, nullptr, FILE_BEGIN) &&
      !read_handle_all(f.h, tail.bytes, max_bytes)) {
    return std::nullopt;
  }
  return tail;
}

namespace {

// Callers set or leave the thread's last error right before this call, as append_whole_line does
// with SetLastError, so that the text describes their failure.
FileResult failed_with_last_error() { return FileResult::failed(last_error_text()); }

// Opens with the given disposition and access and writes all of `data`; a failed open and a failed
// write both become a failed result.
FileResult write_new(const std::string& path, std::string_view data, DWORD disposition,
                     DWORD access, DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE,
                     bool no_link = false) {
  Handle f;
  f.h = win32::open_regular(path, access, share, disposition, FILE_ATTRIBUTE_NORMAL, no_link);
  if (f.h == INVALID_HANDLE_VALUE || !write_handle(f.h, data)) return failed_with_last_error();
  return {};
}

}  // namespace

// With only FILE_APPEND_DATA access every write goes to the end of the file, and OPEN_ALWAYS
// creates a missing file; `owner_only` is not used.
FileResult append_file(const std::string& path, std::string_view data, bool /*owner_only*/) {
  // Other processes append to the same file at the same time (hook runs of one session).
  return write_new(path, data, OPEN_ALWAYS, FILE_APPEND_DATA,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, /*no_link=*/true);
}

// Reads the file's last byte, puts a newline first when that byte is not one, and appends in a
// single write. After a short write it takes back the bytes it wrote, provided nothing has
// followed them.
FileResult append_whole_line(const std::string& path, std::string_view line) {
  Handle f;
  // FILE_READ_DATA is there to read the last byte; SYNCHRONIZE lets the synchronous read and write
  // on this handle wait for completion.
  f.h = win32::open_regular(path, FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_ALWAYS);
  if (f.h == INVALID_HANDLE_VALUE) return failed_with_last_error();
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.h, &size)) return failed_with_last_error();
  // Starts as a newline so that an empty file gets no leading newline.
  char last = '\n';
  if (size.QuadPart > 0) {
    OVERLAPPED at{};
    // The offset of the last byte, so a size of 5 gives 4, is split into the low and high halves
    // of the OVERLAPPED offset; the read therefore does not depend on the file position.
    const auto from = static_cast<std::uint64_t>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(from & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD got = 0;
    const BOOL read = ReadFile(f.h, &last, 1, &got, &at);
    // A file cut shorter since its size was read reads nothing and sets no error.
    if (read && got != 1) SetLastError(ERROR_HANDLE_EOF);
    if (!read || got != 1) return failed_with_last_error();
  }
  std::string text;
  if (last != '\n') text += '\n';  // a torn line of an earlier writer must not take ours in
  text += line;
  // Append-only access: every write lands at the end, whatever the file position.
  DWORD n = 0;
  const BOOL wrote = WriteFile(f.h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  if (wrote && n == text.size()) return {};
  if (wrote) SetLastError(ERROR_DISK_FULL);  // a short write: no room for the rest
  const FileResult failed = failed_with_last_error();
  // `n` counts the bytes of ours that reached the file.
  if (n > 0) {
    // Cut off what was written of the line, unless another writer's bytes follow it already.
    LARGE_INTEGER now{};
    Handle cut;
    // The append-only handle cannot move the end of the file, so a second handle with write access
    // is opened to cut.
    cut.h = CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // With a size of 100 before the write and 30 bytes written, the file is cut back to 100 only
    // if it is now exactly 130; at 150, another writer has appended, and the partial line stays.
    if (cut.h != INVALID_HANDLE_VALUE && GetFileSizeEx(cut.h, &now) &&
        now.QuadPart == size.QuadPart + static_cast<LONGLONG>(n)) {
      SetFilePointerEx(cut.h, size, nullptr, FILE_BEGIN);
      SetEndOfFile(cut.h);
    }
  }
  // The result carries the write's error; nothing from the cut is reported.
  return failed;
}

// TRUNCATE_EXISTING empties an existing file and fails on a missing one, creating nothing.
FileResult truncate_file(const std::string& path) {
  Handle f;
  f.h = win32::open_regular(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, /*no_link=*/true);
  if (f.h == INVALID_HANDLE_VALUE) return failed_with_last_error();
  return {};
}

// Any failure to read the attributes counts as "not a folder".
bool is_dir(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// True for a file or a folder alike; a path whose attributes cannot be read for any reason reads
// as missing.
bool exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

// Creates the parents first by recursion, from the outermost missing one inward.
FileResult make_dirs(const std::string& path) {
  if (is_dir(path)) return {};
  const auto slash = path.find_last_of("/\\");
  // `slash > 0` keeps a leading separator, as in "\a", from making an empty parent.
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    // A drive such as "C:" ends the recursion: "C:\a\b" recurses to "C:\a", whose parent "C:" is a
    // root, so creation starts at "C:\a".
    const bool is_root = parent.size() == 2 && parent[1] == ':';
    if (!is_root) {
      if (auto made = make_dirs(parent); !made) return made;
    }
  }
  // Checking `is_dir` after a failed create accepts a folder that appeared between the first check
  // and this call.
  if (CreateDirectoryW(widen(path).c_str(), nullptr) || is_dir(path)) return {};
  return FileResult::failed(last_error_text());
}

}  // namespace

// owner_only has nothing to do here: a user's profile is already private.
FileResult create_dirs(const std::string& path, bool /*owner_only*/) {
  // No call for an empty path: it names no folder.
  if (path.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FileResult::failed(last_error_text());
  }
  return make_dirs(path);
}

FileResult remove_file(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str())) return failed_with_last_error();
  return {};
}

namespace {

FileResult remove_folder(const std::string& path) {
  if (!RemoveDirectoryW(widen(path).c_str())) return failed_with_last_error();
  return {};
}

}  // namespace

// A real folder is emptied entry by entry and then removed; a folder that is a reparse point is
// removed as the link alone, leaving the tree it points to.
FileResult remove_tree(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return failed_with_last_error();
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Errors on entries are dropped; an entry that stays leaves the folder non-empty, and removing
    // the folder then reports that failure.
    for (const auto& name : list_dir(path)) remove_tree(path + "\\" + name);
    return remove_folder(path);
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return remove_folder(path);
  return remove_file(path);
}

// Replaces an existing target; with write-through, MoveFileExW returns only once the move is done
// on disk.
FileResult rename_replace(const std::string& from, const std::string& to, bool write_through) {
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (write_through ? MOVEFILE_WRITE_THROUGH : 0);
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), flags)) return {};
  return FileResult::failed(last_error_text());
}

namespace {

// Both "exists" codes map to Exists and a missing path to NoFolder; any other error, including a
// missing file, maps to Failed.
StepOutcome step_of(DWORD error) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return StepOutcome::Exists;
  if (error == ERROR_PATH_NOT_FOUND) return StepOutcome::NoFolder;
  return StepOutcome::Failed;
}

}  // namespace

// No mode bits on Windows: the file takes the access that its folder passes down.
StepOutcome create_file_exclusive(const std::string& path, std::string_view data,
                                  bool /*owner_only*/) {
  Handle f;
  // CREATE_NEW fails when the path already exists, which is what makes the creation exclusive.
  f.h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return step_of(GetLastError());
  if (write_handle(f.h, data)) return StepOutcome::Done;
  // The write's error is kept across the close and the delete, which can set a new last error, and
  // is restored for the caller.
  const DWORD error = GetLastError();
  f.reset();
  DeleteFileW(widen(path).c_str());  // a partial file must not stay behind
  SetLastError(error);
  return StepOutcome::Failed;
}

StepOutcome move_no_replace(const std::string& from, const std::string& to) {
  // Flags 0 means an existing target fails the move; NoFolder collapses into Failed here.
  if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0)) return StepOutcome::Done;
  return step_of(GetLastError()) == StepOutcome::Exists ? StepOutcome::Exists : StepOutcome::Failed;
}

// Windows has no file without a name: always the named temporary.
NewFileOutcome write_new_file(const std::string& dir, std::string_view data,
                              const NameSource& next_name) {
  return write_new_file_named(dir, data, next_name);
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // The two 32-bit halves are joined: high 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::string> file_stamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::uint64_t mtime =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  // Size and raw FILETIME ticks joined by a colon, so that a change of either one changes the
  // stamp; a 12-byte file gives "12:" followed by its ticks.
  return std::to_string(size) + ":" + std::to_string(mtime);
}

namespace {

// FILETIME counts 100 ns steps from 1601; the Unix epoch lies this many steps later.
constexpr std::uint64_t UNIX_EPOCH_TICKS = 116444736000000000ULL;

}  // namespace

std::optional<std::uint64_t> modified_ms(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  // Times before 1970 become 0; UNIX_EPOCH_TICKS plus 25000 ticks gives 2 ms, as the division
  // drops the remainder.
  return ticks < UNIX_EPOCH_TICKS ? 0 : (ticks - UNIX_EPOCH_TICKS) / 10000;
}

FileResult set_modified_ms(const std::string& path, std::uint64_t ms) {
  Handle f;
  f.h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return failed_with_last_error();
  // The reverse of modified_ms: 2 ms becomes 20000 ticks past the Unix epoch.
  const std::uint64_t ticks = ms * 10000 + UNIX_EPOCH_TICKS;
  FILETIME ft{static_cast<DWORD>(ticks & 0xffffffffu), static_cast<DWORD>(ticks >> 32)};
  // Only the last-write time is set; the null pointers leave the creation and access times
  // unchanged.
  if (!SetFileTime(f.h, nullptr, nullptr, &ft)) return failed_with_last_error();
  return {};
}

// A missing or unreadable folder gives an empty list, the same as an empty folder; "." and ".."
// are left out.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(widen(path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view n = data.cFileName;
    if (n == L"." || n == L"..") continue;
    names.push_back(narrow(n));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

std::optional<std::string> read_link(const std::string& path) {
  Handle f;
  // FILE_FLAG_OPEN_REPARSE_POINT opens the link itself rather than its target, and
  // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
  f.h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(f.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &got, nullptr) ||
      got < sizeof(ReparseBuffer)) {
    return std::nullopt;
  }
  const auto* rb = reinterpret_cast<const ReparseBuffer*>(buf.data());
  std::size_t path_base = sizeof(ReparseBuffer);
  if (rb->tag == IO_REPARSE_TAG_SYMLINK) {
    // Symbolic-link data carries an extra ULONG of flags before its names, so its names start 4
    // bytes later than a mount point's.
    path_base += sizeof(ULONG);
  } else if (rb->tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return std::nullopt;
  }
  const std::size_t offset = path_base + rb->substitute_offset;
  // The substitute name must lie wholly within the bytes the call returned.
  if (offset + rb->substitute_length > got) return std::nullopt;
  std::wstring target(reinterpret_cast<const wchar_t*>(buf.data() + offset),
                      rb->substitute_length / sizeof(wchar_t));
  if (target.rfind(L"\\??\\", 0) == 0) target.erase(0, 4);
  return narrow(target);
}

std::string link_target_path(const std::string& path) {
  // The system resolves the whole chain; a missing file is no link to resolve.
  Handle f;
  f.h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // The path comes back unchanged when it cannot be opened, is not a reparse point, or cannot be
  // resolved.
  if (f.h == INVALID_HANDLE_VALUE) return path;
  const DWORD attrs = GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  // When the buffer is too small, the return value is the size needed including the null, so the
  // second call gets exactly that much.
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()), 0);
  }
  if (n == 0 || n >= buf.size()) return path;
  buf.resize(n);
  // "\\?\UNC\server\share" becomes "\\server\share", and "\\?\C:\x" becomes "C:\x".
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf.replace(0, 8, L"\\\\");
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf.erase(0, 4);
  }
  return narrow(buf);
}

std::optional<std::string> make_temp_dir(std::string_view prefix) {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) return std::nullopt;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The name is the temp folder, which ends in a backslash, then the prefix, process id, tick
    // count and counter. With prefix "p", pid 42, ticks 1000 and counter 0 it ends "p42-1000-0";
    // the atomic counter separates threads of one process.
    const std::string dir = narrow(std::wstring_view(base, n)) + std::string(prefix) +
                            std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
    if (CreateDirectoryW(widen(dir).c_str(), nullptr)) return dir;
  }
  return std::nullopt;
}

// Folders and devices are excluded; anything else whose attributes can be read counts.
bool is_file(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attrs & FILE_ATTRIBUTE_DEVICE) == 0;
}

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

char path_separator() { return '\\'; }

// Keeps the Win32 handle out of FileReader's declaration.
struct FileReader::Impl {
  win32::Handle file;
};

FileReader::FileReader(const std::string& path) : impl_(std::make_unique<Impl>()) {
  // A failed open raises nothing; `is_open` reports it afterwards.
  impl_->file.h = win32::open_regular(path, GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
}

FileReader::~FileReader() = default;

bool FileReader::is_open() const {
  // Both a null handle and INVALID_HANDLE_VALUE count as not open.
  return impl_->file.h != nullptr && impl_->file.h != INVALID_HANDLE_VALUE;
}

std::optional<std::size_t> FileReader::read(char* buf, std::size_t size) {
  if (!is_open()) return std::nullopt;
  DWORD n = 0;
  // Requests are capped at 1 GiB so that they fit a DWORD; asking for 5 GiB reads at most 1 GiB,
  // and the returned count shows how much came.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(impl_->file.h, buf, want, &n, nullptr)) return std::nullopt;
  // 0 means the end of the file.
  return static_cast<std::size_t>(n);
}

}  // namespace platform
