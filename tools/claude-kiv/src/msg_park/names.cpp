/*
 * Formats and parses park file names, picks the numbers of the next park so names keep arrival
 * order, and turns the delivered record into a list of names and back.
 */
#include "msg_park/names.h"

#include <algorithm>

#include "util/text.h"

namespace msg_park {

std::string park_file_name(std::uint64_t ms, std::uint64_t seq) {
  // Fixed-width padding makes text order match numeric order: ms 42 and seq 7 give
  // "0000000000042-000007.park".
  return util::pad_number(ms, 13) + "-" + util::pad_number(seq, 6) + ".park";
}

std::optional<ParkName> parse_park_file_name(std::string_view name) {
  constexpr std::string_view EXT = ".park";
  if (!util::ends_with(name, EXT)) return std::nullopt;
  name.remove_suffix(EXT.size());
  // The name splits at its first dash; a missing dash or a part util::parse_u64 rejects yields
  // nothing.
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto ms = util::parse_u64(name.substr(0, dash));
  const auto seq = util::parse_u64(name.substr(dash + 1));
  if (!ms || !seq) return std::nullopt;
  return ParkName{*ms, *seq};
}

ParkName park_name_after(const std::optional<ParkName>& newest, std::uint64_t clock_ms,
                         std::uint64_t seq) {
  // The clock wins only when strictly later than the newest millisecond; newest {100,5}, clock
  // 100, seq 2 falls through to {100,6}.
  if (!newest || clock_ms > newest->ms) return {clock_ms, seq};
  // A seventh digit would sort before six: past them the next millisecond takes over.
  constexpr std::uint64_t SEQ_LAST = 999'999;
  if (newest->seq >= SEQ_LAST) return {newest->ms + 1, 0};
  return {newest->ms, std::max(seq, newest->seq + 1)};
}

std::optional<std::string> newest_park_file(const std::vector<std::string>& names) {
  const std::string* newest = nullptr;
  for (const auto& n : names) {
    // Plain string comparison suffices since the padded names sort like their numbers; names that
    // do not parse are skipped.
    if (parse_park_file_name(n) && (!newest || n > *newest)) newest = &n;
  }
  if (!newest) return std::nullopt;
  return *newest;
}

std::vector<std::string> park_files_in_order(std::vector<std::string> names) {
  std::erase_if(names, [](const std::string& n) { return !util::ends_with(n, ".park"); });
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> delivered_names(std::string_view record) {
  std::vector<std::string> names;
  while (!record.empty()) {
    const auto nl = record.find('\n');
    const std::string_view line = record.substr(0, nl);
    // Empty lines, such as the one after a trailing newline, add no name, so delivered_record's
    // output reads back as the same list.
    if (!line.empty()) names.emplace_back(line);
    if (nl == std::string_view::npos) break;
    record.remove_prefix(nl + 1);
  }
  return names;
}

std::string delivered_record(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    out += n;
    out += '\n';
  }
  return out;
}

bool is_park_temporary(std::string_view name) {
  // The record is replaced by way of a sibling named after it.
  return util::ends_with(name, ".tmp") || (name.size() > DELIVERED_RECORD_NAME.size() &&
                                           util::starts_with(name, DELIVERED_RECORD_NAME) &&
                                           name[DELIVERED_RECORD_NAME.size()] == '.');
}

}  // namespace msg_park
