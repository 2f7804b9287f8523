// The transcript scan: what the agent itself wrote since the last look, read from the session's
// transcript past a byte cursor, with its `>>commune<<` passages handed to the commune drop
// instead of being reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/hook_env.h"

namespace hook {

// At most this many waits of SETTLE_SLEEP_MS for the turn's closing text to land.
inline constexpr int SETTLE_SLEEPS = 6;
inline constexpr std::uint64_t SETTLE_SLEEP_MS = 150;
// How long a scan waits for another hook's scan of the same endpoint: longer than a scan holds
// it (a Stop's settle wait included), short enough that a tool call is never held up long.
inline constexpr std::uint64_t SCAN_LOCK_WAIT_MS = 2500;

// "v1 {offset} {transcript path}": the cursor belongs to one transcript, and counts its bytes.
std::string digest_cursor_record(std::uint64_t offset, std::string_view path);
// The offset of a cursor kept for this transcript; absent for a cursor of another transcript,
// an older form or a damaged record.
std::optional<std::uint64_t> parse_digest_cursor(std::string_view record, std::string_view path);

// The agent texts new since the cursor (on a first look only the last one), commune passages
// left out; the cursor moves past every complete line read. `settle` waits for a closing text.
// Hooks of one endpoint run at once (parallel tool calls, the turn's end), so one scan at a time
// holds the cursor from its read to its write: no text is returned twice. A scan that cannot get
// the cursor in time returns nothing and leaves the text to the next scan.
std::vector<std::string> scan_transcript(HookEnv& env, std::string_view id, std::string_view sid,
                                         const std::string& path, bool settle);

}  // namespace hook
