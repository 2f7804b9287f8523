// A small record that several processes read and change in turn: each change runs under an
// exclusive lock on the record's own file, which the system drops when its holder ends, however
// it ends. The file stays open between changes, so a change costs a lock, a read and a write.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SharedRecord {
 public:
  // Opens the record's file, creating it empty when missing; children never inherit it.
  explicit SharedRecord(const std::string& path);
  ~SharedRecord();
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;

  bool is_open() const;
  // Takes the lock within `wait_ms`, hands `change` the record (at most RECORD_MAX bytes) and
  // writes back what it answers. False, the record unchanged, when the lock cannot be had in
  // time or the file cannot be read or written.
  static constexpr std::size_t RECORD_MAX = 256;
  bool update(const std::function<std::string(std::string_view)>& change, std::uint64_t wait_ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
