// A small record that several processes read and change in turn: each change runs under an
// exclusive lock on the record's own file, which the system drops when its holder ends, however
// it ends. The file stays open between changes, so a change costs a lock, a read and a write.
// A holder may keep the lock across many changes; another process that wants it leaves a wish
// in the file, beside the record, which the holder can look for without the lock; one that went
// on without it can leave a mark there in the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_lock.h"
#include "platform/platform.h"

namespace platform {

class SharedRecord {
 public:
  // Opens the record's file as a lock file is opened (created empty when missing, never through
  // a link, a regular file only); children never inherit it.
  explicit SharedRecord(const std::string& path);
  ~SharedRecord();
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;

  bool is_open() const;
  static constexpr std::size_t RECORD_MAX = 256;

  LockOutcome try_lock();
  LockOutcome lock_within(std::uint64_t wait_ms);
  void unlock();
  // With the lock held: the record (at most RECORD_MAX bytes, up to a first NUL byte), absent
  // when it cannot be read; and its replacement, which also clears a wish.
  std::optional<std::string> read();
  FileResult write(std::string_view text);
  // Without the lock: leaves a wish for the lock in the file; whether one is there.
  void wish();
  bool wished();
  // Without the lock: marks the record as behind what it records (something was changed without
  // the lock); whether it is so marked. A write clears the mark, as it clears a wish.
  void mark_behind();
  bool behind();

  // Takes the lock within `wait_ms`, hands `change` the record and writes back what it answers,
  // then lets go. False, the record unchanged, when the lock cannot be had in time or the file
  // cannot be read or written.
  bool update(const std::function<std::string(std::string_view)>& change, std::uint64_t wait_ms);

 private:
  static constexpr const char* RECORD_TOO_LONG = "the record is longer than its room";
  std::intptr_t handle_;
};

}  // namespace platform
