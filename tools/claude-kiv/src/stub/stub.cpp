#include "stub/stub.h"

#include <algorithm>

#include "platform/platform.h"
#include "util/text.h"

namespace stub {

bool is_wake_stub(std::string_view text) { return util::trim(text) == WAKE_STUB; }

bool is_stub(std::string_view text) {
  const std::string_view t = util::trim(text);
  if (t == WAKE_STUB) return true;
  constexpr std::string_view OPEN = "<msg from=\"";
  constexpr std::string_view CLOSE = "/>";
  if (!util::starts_with(t, OPEN) || t.size() < OPEN.size() + CLOSE.size() ||
      !util::ends_with(t, CLOSE)) {
    return false;
  }
  const std::string_view inner = t.substr(OPEN.size(), t.size() - OPEN.size() - CLOSE.size());
  const auto quote = inner.find('"');
  if (quote == std::string_view::npos) return false;
  const std::string_view sender = inner.substr(0, quote);
  if (sender.empty() || util::contains_space(sender) ||
      sender.find('<') != std::string_view::npos) {
    return false;
  }
  const std::string_view after = util::trim_end(inner.substr(quote + 1));
  if (after.empty()) return true;
  constexpr std::string_view ID_OPEN = " id=\"";
  if (!util::starts_with(after, ID_OPEN) || after.size() < ID_OPEN.size() + 1 ||
      after.back() != '"') {
    return false;
  }
  const std::string_view id = after.substr(ID_OPEN.size(), after.size() - ID_OPEN.size() - 1);
  return !id.empty() && id.find('"') == std::string_view::npos && !util::contains_space(id);
}

bool is_msg_stub(std::string_view text) { return is_stub(text) && !is_wake_stub(text); }

std::string msg_park_dir(std::string_view home, std::string_view endpoint_id) {
  std::string out(home);
  out += "/.kiv-claude/msgpark/";
  out += util::safe_name_part(endpoint_id);
  return out;
}

std::string park_file_name(std::uint64_t ms, std::uint64_t seq) {
  return util::pad_number(ms, 13) + "-" + util::pad_number(seq, 6) + ".park";
}

std::optional<ParkName> parse_park_file_name(std::string_view name) {
  constexpr std::string_view EXT = ".park";
  if (!util::ends_with(name, EXT)) return std::nullopt;
  name.remove_suffix(EXT.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto ms = util::parse_u64(name.substr(0, dash));
  const auto seq = util::parse_u64(name.substr(dash + 1));
  if (!ms || !seq) return std::nullopt;
  return ParkName{*ms, *seq};
}

ParkName park_name_after(const std::optional<ParkName>& newest, std::uint64_t clock_ms,
                         std::uint64_t seq) {
  if (!newest || clock_ms > newest->ms) return {clock_ms, seq};
  // A seventh digit would sort before six: past them the next millisecond takes over.
  constexpr std::uint64_t SEQ_LAST = 999'999;
  if (newest->seq >= SEQ_LAST) return {newest->ms + 1, 0};
  return {newest->ms, std::max(seq, newest->seq + 1)};
}

std::optional<std::string> newest_park_file(const std::vector<std::string>& names) {
  const std::string* newest = nullptr;
  for (const auto& n : names) {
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

void sweep_stale_temporaries(const std::string& dir, const std::vector<std::string>& names,
                             std::uint64_t now_ms) {
  for (const auto& name : names) {
    if (!is_park_temporary(name)) continue;
    const std::string path = dir + "/" + name;
    // A clock set back makes a file look young: it stays for a later sweep.
    const auto written = platform::modified_ms(path);
    if (written && now_ms >= *written && now_ms - *written >= STALE_TEMPORARY_MS) {
      platform::remove_file(path);
    }
  }
}

}  // namespace stub
