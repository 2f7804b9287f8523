// The interrupt watcher's decisions over the core's digest view of a session: is the session
// stuck behind an interrupt or a session-limit banner, does a banner still hold it busy, and is
// it to be healed (marked idle) now, once per stuck window. Pure: no clock, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace interrupt_watch {

inline constexpr std::string_view INTERRUPT_MARKER = "[Request interrupted by user";

struct DigestView {
  // Newest banner's reset clock (minutes after local midnight); absent when unreadable.
  std::optional<std::uint32_t> reset_minutes;
  bool latest_turn_active = false;
  bool window_has_interrupt = false;
  bool window_has_session_limit = false;
};

// Reads the first JSON value of the core's answer (a status line may follow it).
std::optional<DigestView> parse_digest_view(std::string_view text);

bool is_interrupt_marker(std::string_view text);
bool turn_input_is_marker(const util::Json& turn);
std::optional<std::string> turn_limit_banner(const util::Json& turn);
bool turn_is_limit_turn(const util::Json& turn);
bool turn_has_agent_activity(const util::Json& turn);

// The time (epoch seconds) until which a banner holds the session busy; absent once it passed.
std::optional<std::int64_t> limit_hold_deadline(const std::optional<DigestView>& view,
                                                std::int64_t now,
                                                std::optional<std::int64_t> utc_offset);

struct HealDecision {
  bool heal = false;
  bool healed_after = false;  // the latch for the next poll
  bool operator==(const HealDecision&) const = default;
};
HealDecision heal_decision(const std::optional<DigestView>& view, bool healed, bool hold);

// "state/session/<id>.sid" with the id written as util::safe_name_part writes it: the same
// carrier the hook writes.
std::string sid_carrier_path(std::string_view id);

}  // namespace interrupt_watch
