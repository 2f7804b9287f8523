/*
 * Turns a session-limit banner's reset clock into an epoch deadline. reset_wall_minutes reads the
 * 12-hour clock after "resets " as minutes past local midnight, and parse_utc_offset reads a
 * signed offset as seconds. limit_deadline combines those two results with a caller-supplied now.
 * The functions share no state, so they can be called in any order.
 */
#include "interrupt_watch/deadline.h"

#include <string>

#include "util/text.h"

namespace interrupt_watch {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more ASCII digits, optionally led by a single "+", fitting in 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // The '+' is dropped before the emptiness test, so "+" alone is refused as empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : s) {
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so n never exceeds UINT32_MAX * 10 + 9 and the 64-bit sum cannot
    // wrap; "4294967296" is refused.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::optional<std::uint32_t> reset_wall_minutes(std::string_view banner) {
  constexpr std::string_view MARK = "resets ";
  const auto at = banner.find(MARK);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view piece = banner.substr(at + MARK.size());
  // Cutting at a second "resets " keeps the token from running into a later banner in the same
  // text; with none, find gives npos and the whole rest is kept.
  piece = piece.substr(0, piece.find(MARK));
  piece = util::trim_start(piece);
  std::size_t end = 0;
  // next_char advances next past one whole character, so a multi-byte space also ends the token;
  // "7:50pm (PST)" and "7:50pm(PST)" both give "7:50pm".
  while (end < piece.size() && piece[end] != '(') {
    std::size_t next = end;
    if (util::is_unicode_space(util::next_char(piece, next))) break;
    end = next;
  }
  std::string token = util::ascii_lower(piece.substr(0, end));

  bool afternoon = false;
  if (util::ends_with(token, "pm")) {
    afternoon = true;
  } else if (!util::ends_with(token, "am")) {
    return std::nullopt;
  }
  // Drops the two-letter suffix: "7:50pm" becomes "7:50" and "7pm" becomes "7".
  token.resize(token.size() - 2);

  const auto colon = token.find(':');
  const auto hour = parse_u32(std::string_view(token).substr(0, colon));
  // With no colon the clock names a whole hour: "7pm" gives minute 0.
  const auto minute = colon == std::string::npos
                          ? std::optional<std::uint32_t>(0)
                          : parse_u32(std::string_view(token).substr(colon + 1));
  if (!hour || !minute || *hour < 1 || *hour > 12 || *minute > 59) return std::nullopt;
  std::uint32_t h = *hour;
  // 12am is midnight and 12pm noon: 12 becomes 0 before the afternoon shift, so "12:30pm" gives
  // 750 and "7:50pm" gives 19 * 60 + 50 = 1190.
  if (h == 12) h = 0;
  if (afternoon) h += 12;
  return h * 60 + *minute;
}

std::optional<std::int64_t> parse_utc_offset(std::string_view text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return std::nullopt;
  const std::int64_t sign = text.front() == '+' ? 1 : -1;
  std::string digits;
  // Non-digits are skipped, so "+05:30" and "+0530 IST" both collect "0530"; any further digit in
  // the text makes more than four and fails.
  for (const char c : text.substr(1)) {
    if (is_digit(c)) digits += c;
  }
  if (digits.size() != 4) return std::nullopt;
  const int hh = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int mm = (digits[2] - '0') * 10 + (digits[3] - '0');
  if (hh > 14 || mm > 59) return std::nullopt;
  // "+05:30" gives 5 * 3600 + 30 * 60 = 19800; "-0700" gives -25200.
  return sign * (hh * 3600 + mm * 60);
}

std::optional<std::int64_t> limit_deadline(std::uint32_t minutes, std::int64_t now,
                                           std::int64_t utc_offset) {
  // Inputs this far out cannot be real clocks; refusing them keeps the sums below in range.
  constexpr std::int64_t SANE = std::int64_t{1} << 60;
  if (now > SANE || now < -SANE || utc_offset > SANE || utc_offset < -SANE) return std::nullopt;
  const std::int64_t local_now = now + utc_offset;
  // % truncates toward zero, so a local time before the epoch gives a negative remainder; adding a
  // day makes rem the seconds since local midnight.
  std::int64_t rem = local_now % SECS_PER_DAY;
  if (rem < 0) rem += SECS_PER_DAY;
  // Local midnight plus the reset clock, moved back to UTC by subtracting the offset.
  const std::int64_t today = local_now - rem + static_cast<std::int64_t>(minutes) * 60 - utc_offset;
  // Only the first candidate still ahead of now decides: local now 19:00 with reset 19:50 gives 51
  // minutes ahead, returned; reset 18:00 has passed, and tomorrow's lies 23 h ahead, past the
  // ceiling, so nothing.
  for (const std::int64_t candidate : {today, today + SECS_PER_DAY}) {
    const std::int64_t reset = candidate + RESET_GRACE_SECS;
    if (reset <= now) continue;
    if (reset - now <= DEFER_CEILING_SECS) return reset;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace interrupt_watch
