#include "msg_park/writer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "claude_home/claude_home.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "platform/shared_record.h"
#include "util/text.h"

namespace msg_park {

namespace {

// Bounds the retries when other writers already hold the names we pick.
constexpr int MAX_NAME_TRIES = 1000;

// How long a park waits for another translate's naming of the same folder: that takes
// microseconds, or a few more while that translate notices the wish and lets go, so only a
// writer stopped in the middle of it holds the lock this long.
constexpr std::uint64_t NAMING_WAIT_MS = 2000;

// A translate keeps the naming record's lock through a busy stretch of parks, naming from what
// it holds in memory, and lets go after this long without a park...
constexpr auto HOLD_IDLE = std::chrono::milliseconds(20);
// ... or as soon as another process wishes for it, looked for this often...
constexpr auto WISH_CHECK = std::chrono::milliseconds(2);
// ... and then, for this long after it last met another writer, locks it for each park alone.
constexpr auto SHARED_CALM = std::chrono::milliseconds(1000);
// A writer that finds the lock held leaves its wish again this often while it waits.
constexpr std::uint64_t WISH_AGAIN_MS = 20;

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> park_sequence{0};

std::uint64_t next_sequence() { return park_sequence.fetch_add(1, std::memory_order_relaxed); }

// The numbers of the next park after `newest`; later numbers of this process stay after it too.
ParkName next_after(const std::optional<ParkName>& newest, std::uint64_t clock_ms) {
  const auto after = park_name_after(newest, clock_ms, next_sequence());
  std::uint64_t seen = park_sequence.load(std::memory_order_relaxed);
  while (seen <= after.seq &&
         !park_sequence.compare_exchange_weak(seen, after.seq + 1, std::memory_order_relaxed)) {
  }
  return after;
}

// The naming record of the folder this process parks into, kept open. While the lock is held
// across parks, the record is left empty: a holder killed then sends the next writer to the
// folder's own newest park file; the newest name is written back when the lock is let go.
class Naming {
 public:
  // The next park file name of the folder: after the newest any writer named there, as the
  // record holds it (a record still empty takes the newest park file the folder holds). Absent
  // when the record cannot be had: the caller then names by the clock alone.
  std::optional<std::string> reserve(const std::string& dir, std::uint64_t clock_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!open(dir)) return std::nullopt;
    const auto now = Clock::now();
    if (holding_) {
      newest_ = next_after(newest_, clock_ms);
      last_park_ = now;
      return park_file_name(newest_->ms, newest_->seq);
    }
    auto outcome = record_->try_lock();
    // The wish is left again now and then: the holder's own write may clear one just left.
    for (const auto give_up = now + std::chrono::milliseconds(NAMING_WAIT_MS);
         outcome == platform::LockOutcome::Busy && Clock::now() < give_up;) {
      record_->wish();
      calm_after_ = Clock::now() + SHARED_CALM;
      outcome = record_->lock_within(WISH_AGAIN_MS);
    }
    if (outcome != platform::LockOutcome::Held) return std::nullopt;
    const auto held = record_->read();
    if (!held) {
      record_->unlock();
      return std::nullopt;
    }
    auto newest = parse_park_file_name(*held);
    if (!newest) {
      const auto file = newest_park_file(platform::list_dir(dir));
      if (file) newest = parse_park_file_name(*file);
    }
    const ParkName after = next_after(newest, clock_ms);
    const std::string name = park_file_name(after.ms, after.seq);
    if (record_->wished()) calm_after_ = Clock::now() + SHARED_CALM;
    const bool shared = stopping_ || Clock::now() < calm_after_ || !watching();
    if (!record_->write(shared ? name : "")) {
      record_->unlock();
      return std::nullopt;
    }
    if (shared) {
      record_->unlock();
      return name;
    }
    holding_ = true;
    newest_ = after;
    last_park_ = now;
    changed_.notify_one();
    return name;
  }

  // Lets go of the record, for good.
  void finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      let_go();
      stopping_ = true;
    }
    changed_.notify_one();
    if (watcher_.joinable()) watcher_.join();
  }

 private:
  // The record of `dir` open; the one of another folder let go of first. The folder is made when
  // the first park finds it missing, not looked for before every park.
  bool open(const std::string& dir) {
    if (dir == dir_ && record_ && record_->is_open()) return true;
    let_go();
    dir_ = dir;
    const std::string path = dir + "/" + std::string(NAMING_RECORD_NAME);
    record_ = std::make_unique<platform::SharedRecord>(path);
    if (!record_->is_open() && platform::create_dirs(dir, /*owner_only=*/true)) {
      record_ = std::make_unique<platform::SharedRecord>(path);
    }
    if (record_->is_open()) return true;
    dir_.clear();
    return false;
  }

  // With the mutex held: the newest name written back and the lock let go. A record that
  // cannot be written stays empty, which costs the next writer a listing, not the order.
  void let_go() {
    if (!holding_) return;
    record_->write(park_file_name(newest_->ms, newest_->seq));
    record_->unlock();
    holding_ = false;
  }

  // The watcher runs, started at the first hold; without one the record is never held.
  bool watching() {
    if (watcher_.joinable()) return true;
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // While the lock is held: lets go once no park came for a while or another process wishes.
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      if (!holding_) {
        changed_.wait(lock);
        continue;
      }
      changed_.wait_for(lock, WISH_CHECK);
      if (!holding_ || stopping_) continue;
      const auto now = Clock::now();
      const bool wished = record_->wished();
      if (wished) calm_after_ = now + SHARED_CALM;
      if (wished || now - last_park_ >= HOLD_IDLE) let_go();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string dir_;
  std::unique_ptr<platform::SharedRecord> record_;
  bool holding_ = false;
  bool stopping_ = false;
  std::optional<ParkName> newest_;  // the newest name given while holding
  Clock::time_point last_park_{};
  Clock::time_point calm_after_{};
  std::thread watcher_;
};

// One for the process, never destroyed: its watcher may still run while the process ends.
Naming& naming() {
  static Naming* const n = new Naming;
  return *n;
}

}  // namespace

bool park_named(const std::string& dir, std::string_view envelope,
                const std::function<std::string()>& next) {
  int tries = 0;
  const platform::NameSource next_name = [&]() -> std::optional<std::string> {
    if (tries++ == MAX_NAME_TRIES) return std::nullopt;
    return next();
  };
  auto written = platform::write_new_file(dir, envelope, next_name);
  // The folder is made when the first park finds it missing, not looked for before every park.
  if (written == platform::NewFileOutcome::NoFolder &&
      platform::create_dirs(dir, /*owner_only=*/true)) {
    written = platform::write_new_file(dir, envelope, next_name);
  }
  return written == platform::NewFileOutcome::Written;
}

bool park_envelope(const std::optional<std::string>& endpoint_id, std::string_view envelope,
                   const Note& note) {
  // An empty id would park into the bare msgpark folder, which no hook drains.
  if (!endpoint_id || endpoint_id->empty()) return false;
  const auto home = claude_home::home_from_env();
  if (!home) return false;
  const std::string dir = park_folder(*home, *endpoint_id);
  const std::uint64_t ms = platform::now_ms();
  // A record that cannot be had is not asked again for each name this park tries: every ask may
  // cost an open, or the lock's whole wait.
  bool clock_names = false;
  const bool parked = park_named(dir, envelope, [&] {
    const auto name = clock_names ? std::nullopt : naming().reserve(dir, ms);
    if (name) return *name;
    clock_names = true;
    return park_file_name(ms, next_sequence());
  });
  static bool told = false;
  if (clock_names && parked && !told && note) {
    told = true;
    note("msg park naming record " + util::quote(dir + "/" + std::string(NAMING_RECORD_NAME)) +
         " cannot be used — parks are named by the clock alone, so a park made after the clock "
         "was set back may be delivered before earlier ones");
  }
  // A park killed mid-write leaves its temporary: the first park of a process and then one a
  // minute look for such leftovers, so a busy session pays no listing per message.
  static std::string swept_dir;
  static std::uint64_t swept_at = 0;
  if (dir != swept_dir || ms - swept_at >= STALE_TEMPORARY_MS) {
    sweep_stale_temporaries(dir, platform::list_dir(dir), ms);
    swept_dir = dir;
    swept_at = ms;
  }
  return parked;
}

void finish_parking() { naming().finish(); }

}  // namespace msg_park
