// File operations for rewriting the user's own Claude Code files and laying out account roots:
// each failure answers the system's error text, a read tells a missing file from an unreadable
// one, and a rewrite is durable before it takes the file's name.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FileRead {
  enum class Kind { Ok, Missing, Unreadable } kind = Kind::Missing;
  std::string text;   // the bytes, for Ok
  std::string error;  // the system's error text, for Unreadable
};
FileRead read_file_checked(const std::string& path);

// Each answers the system's error text on failure, nothing on success.
std::optional<std::string> create_dirs_checked(const std::string& path, bool owner_only = false);
// Creates `path`, which must not exist yet (a file or link there is refused, not followed), with
// the data and flushes it to the disk. Its permission bits are those of `mode_of` when that file
// exists, else owner-only (POSIX; Windows files take their folder's access rules).
std::optional<std::string> write_file_durable(const std::string& path, std::string_view data,
                                              const std::string& mode_of);
std::optional<std::string> rename_over(const std::string& from, const std::string& to);
// Copies a file to a path where nothing may exist yet, with the source's permission bits.
std::optional<std::string> copy_file_new(const std::string& from, const std::string& to);

// An exclusive lock named by a folder's path, held until destruction or the holder's death. It
// creates nothing on disk; processes that rewrite a file in that folder take it first.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);  // blocks until the lock is held
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const;
  const std::string& error() const;  // the system's error text when not held

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
