// The names in an endpoint's msg park folder: the park files, the drain lock, the naming and
// delivered records, and the temporaries a write leaves while it runs.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msg_park {

// The drain lock inside an endpoint's park folder: no park file name can ever be this.
inline constexpr std::string_view DRAIN_LOCK_NAME = "drain.lock";

// "{ms:013}-{seq:06}.park": names sort in arrival order.
std::string park_file_name(std::uint64_t ms, std::uint64_t seq);
// The two numbers of a park file name; absent for any other name.
struct ParkName {
  std::uint64_t ms = 0;
  std::uint64_t seq = 0;
  // As the names sort.
  auto operator<=>(const ParkName&) const = default;
};
std::optional<ParkName> parse_park_file_name(std::string_view name);
// The numbers of a new park: the clock and this process's sequence number, unless a park already
// named (`newest`) would then sort after it (the clock was set back, or another writer's clock
// runs ahead): then the newest's millisecond with a later number, so names keep arrival order.
ParkName park_name_after(const std::optional<ParkName>& newest, std::uint64_t clock_ms,
                         std::uint64_t seq);
// The newest park file name among a folder's names (text order), if any.
std::optional<std::string> newest_park_file(const std::vector<std::string>& names);
// Beside the park files, the record of the newest name any writer gave (translates running at
// once read and advance it in turn, under the lock of the record's own file).
inline constexpr std::string_view NAMING_RECORD_NAME = "naming.lock";
// The park files among a folder's names, in arrival order; temporary files are left out.
std::vector<std::string> park_files_in_order(std::vector<std::string> names);

// The record of park files a drain delivered but could not delete (a scanner holding one open,
// an immutable file): one name a line. Drains never deliver a recorded name again, and retry its
// delete; a name is dropped from the record once its file is gone.
inline constexpr std::string_view DELIVERED_RECORD_NAME = "delivered.list";
std::vector<std::string> delivered_names(std::string_view record);
std::string delivered_record(const std::vector<std::string>& names);

// A park's temporary file ("....tmp", or one the delivered record is rewritten through): never a
// park file, and removed by a sweep once it is this old. A writer killed mid-write leaves one; a
// younger one may be another process's write.
bool is_park_temporary(std::string_view name);
inline constexpr std::uint64_t STALE_TEMPORARY_MS = 60'000;

}  // namespace msg_park
