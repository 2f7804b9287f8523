#include "msg_park/writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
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

// Why a park was named by the clock instead of from the record.
enum class Fallback {
  None,
  WaitedOut,  // another writer held the record's lock through the whole wait
  StillHeld,  // ... and still holds it: not waited for again
  Unusable,   // the record cannot be opened, locked, read or written
};

struct Reserved {
  std::string name;
  Fallback fallback = Fallback::None;
};

std::optional<ParkName> later(const std::optional<ParkName>& a, const std::optional<ParkName>& b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

std::optional<ParkName> newest_file_in(const std::string& dir) {
  const auto file = newest_park_file(platform::list_dir(dir));
  if (!file) return std::nullopt;
  return parse_park_file_name(*file);
}

// The naming record of the folder this process parks into, kept open. While the lock is held
// across parks, the record is left empty: a holder killed then sends the next writer to the
// folder's own newest park file; the newest name is written back when the lock is let go.
// Whatever way a park is named, it sorts after every park this process named in the folder
// before, so one writer's messages keep their order even when the clock is set back.
class Naming {
 public:
  // The next park file name of the folder: after the newest any writer named there, as the
  // record holds it (a record still empty, or marked as behind, takes the newest park file the
  // folder holds too). When the record cannot be had, or `ask_record` is false, the name comes
  // from the clock, after the folder's newest park file, and `fallback` says why.
  Reserved reserve(const std::string& dir, std::uint64_t clock_ms, bool ask_record) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ask_record) return {by_clock(dir, clock_ms), Fallback::None};
    if (!open(dir)) return {by_clock(dir, clock_ms), Fallback::Unusable};
    const auto now = Clock::now();
    if (holding_) {
      // Only a writer this one kept waiting past its wait names without the lock.
      if (record_->behind()) newest_ = later(newest_, newest_file_in(dir));
      newest_ = give(dir, newest_, clock_ms);
      last_park_ = now;
      return {park_file_name(newest_->ms, newest_->seq), Fallback::None};
    }
    auto outcome = record_->try_lock();
    if (outcome == platform::LockOutcome::Busy && held_up_) {
      // The holder that outlasted the last wait still holds it: the wait is not paid again at
      // every park, and the wish left brings the lock back at a later one once it lets go.
      record_->wish();
      return {by_clock(dir, clock_ms), Fallback::StillHeld};
    }
    // The wish is left again now and then: the holder's own write may clear one just left.
    for (const auto give_up = now + std::chrono::milliseconds(NAMING_WAIT_MS);
         outcome == platform::LockOutcome::Busy && Clock::now() < give_up;) {
      record_->wish();
      calm_after_ = Clock::now() + SHARED_CALM;
      outcome = record_->lock_within(WISH_AGAIN_MS);
    }
    if (outcome == platform::LockOutcome::Busy) {
      held_up_ = true;
      return {by_clock(dir, clock_ms), Fallback::WaitedOut};
    }
    if (outcome != platform::LockOutcome::Held) {
      return {by_clock(dir, clock_ms), Fallback::Unusable};
    }
    held_up_ = false;
    // Looked at before the read: the write below clears the mark.
    const bool behind = record_->behind();
    const auto held = record_->read();
    if (!held) {
      record_->unlock();
      return {by_clock(dir, clock_ms), Fallback::Unusable};
    }
    auto newest = parse_park_file_name(*held);
    if (!newest || behind) newest = later(newest, newest_file_in(dir));
    const ParkName after = give(dir, newest, clock_ms);
    const std::string name = park_file_name(after.ms, after.seq);
    if (record_->wished()) calm_after_ = Clock::now() + SHARED_CALM;
    const bool shared = stopping_ || Clock::now() < calm_after_ || !watching();
    if (!record_->write(shared ? name : "")) {
      record_->unlock();
      return {by_clock(dir, clock_ms), Fallback::Unusable};
    }
    if (shared) {
      record_->unlock();
      return {name, Fallback::None};
    }
    holding_ = true;
    newest_ = after;
    last_park_ = now;
    changed_.notify_one();
    return {name, Fallback::None};
  }

  // After a park named by the clock was written: the record is marked as behind the folder, so
  // the next writer to hold it takes that park into account.
  void parked_by_clock(const std::string& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dir == dir_ && record_) record_->mark_behind();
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
  // With the mutex held: the next name after both `newest` and every name this process gave in
  // `dir`, entered as the newest it gave there.
  ParkName give(const std::string& dir, const std::optional<ParkName>& newest,
                std::uint64_t clock_ms) {
    auto own = own_newest_.find(dir);
    const ParkName after =
        next_after(later(newest, own == own_newest_.end() ? std::nullopt
                                                          : std::optional<ParkName>(own->second)),
                   clock_ms);
    if (own == own_newest_.end()) {
      own_newest_.emplace(dir, after);
    } else {
      own->second = after;
    }
    return after;
  }

  // Without the record, the folder's newest park file stands for it: a translate before this one
  // may have named a park from a clock that ran ahead of this one's.
  std::string by_clock(const std::string& dir, std::uint64_t clock_ms) {
    const ParkName after = give(dir, newest_file_in(dir), clock_ms);
    return park_file_name(after.ms, after.seq);
  }

  // The record of `dir` open; the one of another folder let go of first. The folder is made when
  // the first park finds it missing, not looked for before every park.
  bool open(const std::string& dir) {
    if (dir == dir_ && record_ && record_->is_open()) return true;
    let_go();
    dir_ = dir;
    held_up_ = false;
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
    if (record_->behind()) newest_ = later(newest_, newest_file_in(dir_));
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
  // The last wait for the record's lock ran out, and it has not been had since.
  bool held_up_ = false;
  std::optional<ParkName> newest_;  // the newest name given while holding
  // By folder: the newest name this process gave there, however it was named.
  std::map<std::string, ParkName, std::less<>> own_newest_;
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
  Fallback fallback = Fallback::None;
  const bool parked = park_named(dir, envelope, [&] {
    auto reserved = naming().reserve(dir, ms, fallback == Fallback::None);
    if (fallback == Fallback::None) fallback = reserved.fallback;
    return std::move(reserved.name);
  });
  if (parked && fallback != Fallback::None) naming().parked_by_clock(dir);
  const std::string record = util::quote(dir + "/" + std::string(NAMING_RECORD_NAME));
  // A wait run out is told each time, as each costs the whole wait; a record that cannot be used
  // once a process.
  static bool told_unusable = false;
  if (parked && note && fallback == Fallback::WaitedOut) {
    note("msg park naming record " + record +
         " is held by another translate that did not let go "
         "of it within " +
         std::to_string(NAMING_WAIT_MS) +
         "ms — parks are named by the clock, "
         "after this translate's own and the folder's newest, without waiting again until it "
         "lets go");
  }
  if (parked && note && fallback == Fallback::Unusable && !told_unusable) {
    told_unusable = true;
    note("msg park naming record " + record +
         " cannot be used — parks are named by the clock, "
         "after this translate's own and the folder's newest, so only a park another translate "
         "names at the same moment may be delivered before an earlier one");
  }
  // A park killed mid-write leaves its temporary: the first park of a process and then one a
  // minute look for such leftovers, so a busy session pays no listing per message.
  static std::string swept_dir;
  static std::uint64_t swept_at = 0;
  // A clock set back starts the minute again rather than sweeping at every park.
  swept_at = std::min(swept_at, ms);
  if (dir != swept_dir || ms - swept_at >= STALE_TEMPORARY_MS) {
    sweep_stale_temporaries(dir, platform::list_dir(dir), ms);
    swept_dir = dir;
    swept_at = ms;
  }
  return parked;
}

void finish_parking() { naming().finish(); }

}  // namespace msg_park
