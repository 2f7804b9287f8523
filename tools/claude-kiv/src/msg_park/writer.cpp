#include "msg_park/writer.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "claude_home/claude_home.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "platform/shared_record.h"

namespace msg_park {

namespace {

// Bounds the retries when other writers already hold the names we pick.
constexpr int MAX_NAME_TRIES = 1000;

// How long a park waits for another translate's naming of the same folder: that takes
// microseconds, so only a writer stopped in the middle of it holds the lock this long.
constexpr std::uint64_t NAMING_WAIT_MS = 2000;

std::atomic<std::uint64_t> park_sequence{0};

std::uint64_t next_sequence() { return park_sequence.fetch_add(1, std::memory_order_relaxed); }

// The folder's naming record, kept open for the folder this process parks into.
struct Naming {
  std::string dir;
  std::unique_ptr<platform::SharedRecord> record;
};

// The next park file name of the folder: after the newest any writer named there, as the record
// holds it (a record still empty takes the newest park file the folder holds). Absent when the
// record cannot be had: the caller then names by the clock alone.
std::optional<std::string> reserve_name(Naming& naming, const std::string& dir,
                                        std::uint64_t clock_ms) {
  if (naming.dir != dir || !naming.record || !naming.record->is_open()) {
    naming.dir = dir;
    const std::string path = dir + "/" + std::string(NAMING_RECORD_NAME);
    naming.record = std::make_unique<platform::SharedRecord>(path);
    // The folder is made when the first park finds it missing, not looked for before every park.
    if (!naming.record->is_open() && platform::create_dirs(dir, /*owner_only=*/true)) {
      naming.record = std::make_unique<platform::SharedRecord>(path);
    }
    if (!naming.record->is_open()) {
      naming.dir.clear();
      return std::nullopt;
    }
  }
  std::string name;
  const bool ok = naming.record->update(
      [&](std::string_view held) {
        std::optional<std::string> newest;
        if (parse_park_file_name(held)) {
          newest = std::string(held);
        } else {
          newest = newest_park_file(platform::list_dir(dir));
        }
        const auto after = park_name_after(newest ? parse_park_file_name(*newest) : std::nullopt,
                                           clock_ms, next_sequence());
        // Later numbers of this process stay after it too.
        std::uint64_t seen = park_sequence.load(std::memory_order_relaxed);
        while (seen <= after.seq && !park_sequence.compare_exchange_weak(
                                        seen, after.seq + 1, std::memory_order_relaxed)) {
        }
        name = park_file_name(after.ms, after.seq);
        return name;
      },
      NAMING_WAIT_MS);
  if (!ok) return std::nullopt;
  return name;
}

}  // namespace

bool park_into(const std::string& dir, std::string_view envelope, std::uint64_t ms,
               const std::function<std::uint64_t()>& next_seq) {
  return park_named(dir, envelope, [&] { return park_file_name(ms, next_seq()); });
}

bool park_named(const std::string& dir, std::string_view envelope,
                const std::function<std::string()>& next) {
  int tries = 0;
  const platform::NameSource next_name = [&]() -> std::optional<std::string> {
    if (tries++ == MAX_NAME_TRIES) return std::nullopt;
    return next();
  };
  auto written = platform::write_new_file(dir, envelope, next_name);
  // The folder is made when the first park finds it missing, not looked for before every park.
  if (written == platform::NewFile::no_folder && platform::create_dirs(dir, /*owner_only=*/true)) {
    written = platform::write_new_file(dir, envelope, next_name);
  }
  return written == platform::NewFile::written;
}

bool park_envelope(const std::optional<std::string>& endpoint_id, std::string_view envelope) {
  // An empty id would park into the bare msgpark folder, which no hook drains.
  if (!endpoint_id || endpoint_id->empty()) return false;
  const auto home = claude_home::home_from_env();
  if (!home) return false;
  const std::string dir = park_folder(*home, *endpoint_id);
  const std::uint64_t ms = platform::now_ms();
  static Naming naming;
  // A record that cannot be had is not asked again for each name this park tries: every ask may
  // cost an open, or the lock's whole wait.
  bool clock_names = false;
  const bool parked = park_named(dir, envelope, [&] {
    const auto name = clock_names ? std::nullopt : reserve_name(naming, dir, ms);
    if (name) return *name;
    clock_names = true;
    return park_file_name(ms, next_sequence());
  });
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

}  // namespace msg_park
