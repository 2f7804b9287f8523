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

// "v1 {offset} {transcript path}": the cursor belongs to one transcript, and counts its bytes.
std::string digest_cursor_record(std::uint64_t offset, std::string_view path);
// The offset of a cursor kept for this transcript; absent for a cursor of another transcript,
// an older form or a damaged record.
std::optional<std::uint64_t> parse_digest_cursor(std::string_view record, std::string_view path);

// The agent texts new since the cursor (on a first look only the last one), commune passages
// left out; the cursor moves past every complete line read. `settle` waits for a closing text.
std::vector<std::string> scan_transcript(HookEnv& env, std::string_view id, std::string_view sid,
                                         const std::string& path, bool settle);

}  // namespace hook
