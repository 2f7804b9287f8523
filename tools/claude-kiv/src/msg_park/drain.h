// Draining an endpoint's msg park: stage, then commit or release. Hooks of one session can run
// at once, so a drain holds the park's drain lock from its listing until it is committed (the
// files it staged are deleted) or released (they stay for the next drain); a drain that cannot
// get the lock in time stages nothing. Each parked message reaches one context.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"

namespace msg_park {

// How long a drain waits for another hook's drain of the same park to finish: longer than a
// drain normally holds it (its core calls and the emission), short enough that Claude Code is
// never kept waiting long.
inline constexpr std::uint64_t PARK_LOCK_WAIT_MS = 5000;

// The park bytes one drain takes at most (its first file always, whatever its size); the rest
// stay parked for the next drain. A drain holds about three times what it took (the parked text,
// the rendered block, one working copy) and renders some 50 MiB a second on a release build, so
// 4 MiB keeps one drain near a tenth of a second and a few dozen MiB, far inside the minute a
// hook may run before Claude Code ends it: a drain Claude Code kills never commits, and every
// later one would start over with the same park.
inline constexpr std::uint64_t DRAIN_BYTE_BUDGET = std::uint64_t{4} << 20;
// The park files one drain takes at most, whatever their size: each costs an open, a read and a
// delete, which a loaded disk can stretch to milliseconds, so a park of tiny files would
// otherwise hold one drain for minutes. A thousand take a few seconds at worst.
inline constexpr std::size_t DRAIN_FILE_LIMIT = 1000;
// The names of the park files a drain left that it keeps: the oldest and the newest, so a park of
// a hundred thousand files costs no name each.
inline constexpr std::size_t LEFT_NAMES_KEPT = 256;

// The park files a drain left parked: how many, and the names of the oldest LEFT_NAMES_KEPT - 1
// and of the newest, in arrival order. Nothing of them was read.
struct LeftFiles {
  std::size_t count = 0;
  std::vector<std::string> names;
};

// Where a drain tells what went wrong: one line each.
using Log = std::function<void(std::string_view line)>;

// The drains of one process, by endpoint id: the drain lock each holds and the park file names
// it staged.
class Drains {
 public:
  // The bodies of the park folder `dir` in arrival order, made valid UTF-8, as many as `budget`
  // bytes and `file_limit` files allow (the first always); the drain lock is taken first unless
  // this endpoint's drain already holds it. The files stay until `commit`.
  std::vector<std::string> drain(const std::string& dir, std::string_view endpoint_id,
                                 const Log& log, std::uint64_t budget = DRAIN_BYTE_BUDGET,
                                 std::size_t file_limit = DRAIN_FILE_LIMIT);
  // The park files the endpoint's drain left parked because its budget or file limit was spent.
  LeftFiles left(std::string_view endpoint_id) const;
  // True while the endpoint's drain holds the lock (and whatever it staged).
  bool holds(std::string_view endpoint_id) const;
  // Deletes the files the endpoint's drain staged; a file that cannot be deleted is recorded as
  // delivered, so no drain delivers it again. The lock stays until `release`.
  void commit(std::string_view endpoint_id, const Log& log);
  // Forgets what the endpoint's drain staged and releases its lock.
  void release(std::string_view endpoint_id);

 private:
  struct Drain {
    std::string dir;
    platform::FileLock lock;
    // The park file names this drain staged.
    std::set<std::string, std::less<>> staged;
    // The names the delivered record holds (still undeletable).
    std::set<std::string, std::less<>> delivered;
    // The recorded names whose files this drain's listing showed and it deleted.
    std::set<std::string, std::less<>> deleted;
    // The park files the budget or the file limit left for the next drain.
    LeftFiles left;
  };
  // The park files a record names as delivered and still present (they are skipped); the rest
  // leave the record.
  static void settle_delivered(Drain& drain, const std::string& dir,
                               const std::vector<std::string>& names, const Log& log);
  static void record_stuck(const Drain& drain, const std::vector<std::string>& stuck,
                           const Log& log);

  std::map<std::string, Drain, std::less<>> drains_;
};

// The park files in the folder that its delivered record does not name, in arrival order.
std::vector<std::string> pending(const std::string& dir);

}  // namespace msg_park
