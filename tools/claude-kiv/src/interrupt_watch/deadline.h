// Until when a session-limit banner holds a session busy: the banner's reset clock plus one
// minute, trusted only when it lies at most 5 h 30 min ahead. Pure arithmetic, no clock reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace interrupt_watch {

inline constexpr std::int64_t RESET_GRACE_SECS = 60;
inline constexpr std::int64_t DEFER_CEILING_SECS = 19800;
inline constexpr std::int64_t SECS_PER_DAY = 86400;

// Minutes after local midnight named by "resets 7:50pm" in a banner; absent when unreadable
// (the zone in parentheses is not read; a 24-hour clock is not accepted).
std::optional<std::uint32_t> reset_wall_minutes(std::string_view banner);
// "+05:30", "-0700", "+0530 IST": seconds east of UTC; the sign is required.
std::optional<std::int64_t> parse_utc_offset(std::string_view text);
// The reset's next occurrence plus the grace minute, in epoch seconds, when it lies ahead of
// `now` by at most the ceiling; a reset already passed today defers to tomorrow only then.
std::optional<std::int64_t> limit_deadline(std::uint32_t minutes, std::int64_t now,
                                           std::int64_t utc_offset);

}  // namespace interrupt_watch
