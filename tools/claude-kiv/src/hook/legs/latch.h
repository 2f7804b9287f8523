// The clearing latch: the quiet window between arming a wake/clear boundary and the
// SessionStart(clear) that closes it. While it holds, the departing session is neither marked
// idle nor fed; three facts prove the armed /clear will never come and end the window at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

// A window older than this (fifteen minutes) is treated as lost.
inline constexpr Millis CLEARING_STALE_MS = 900000;

struct ClearingLatch {
  Millis armed_ms = 0;
  bool stop_seen = false;
  bool operator==(const ClearingLatch&) const = default;
};

enum class ClearingVerdict : std::uint8_t { Off, On, StrandedNewTurn, StrandedStale };
enum class ClearingPhase : std::uint8_t { Prompt = 0, PreTool = 1, TurnEnd = 2, IdlePrompt = 3 };

// "v1 {armed_ms} {0|1}".
std::string latch_record(Millis armed_ms, bool stop_seen);
std::optional<ClearingLatch> parse_latch(std::string_view text);
ClearingVerdict clearing_verdict(const std::optional<ClearingLatch>& latch, Millis now,
                                 ClearingPhase phase);

// True while the window holds; a stranded or stale latch is logged and dropped first.
bool clearing_check(HookEnv& env, std::string_view id, ClearingPhase phase, std::string_view label);
// Marks a held latch with the Stop seen, so the next tool call proves a new turn began.
void latch_record_stop(HookEnv& env, std::string_view id);
// Clears the record when there is one.
void drop_clearing_latch(HookEnv& env, std::string_view id);

}  // namespace hook
