// Tool nudges: which tool calls keep a perched agent unreachable for long (subagent spawns, long
// foreground Bash calls, blocking reads of a background task's output), and the per-turn budget
// that caps the last two kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "hook/context/reachability.h"
#include "util/json.h"

namespace hook {

inline constexpr std::uint32_t NUDGE_CAP_PER_TURN = 3;
// A foreground Bash timeout above this many milliseconds is long-running whatever the command.
inline constexpr std::uint64_t LONG_BASH_TIMEOUT_MS = 59999;
// How long a budget take waits for another tool call's take of the same endpoint (each holds the
// record only for one read and one write).
inline constexpr std::uint64_t NUDGE_LOCK_WAIT_MS = 1000;

bool is_agent_spawn_tool(std::string_view tool);
bool is_blocking_output_read(std::string_view tool);
bool bash_nudge_applies(const util::Json& payload);
bool command_is_long_runner(std::string_view command);
// "v1 {sid} {count}".
std::string nudge_record(std::string_view sid, std::uint32_t count);
// The count of a record for this session; 0 for another session's or a malformed record.
std::uint32_t parse_nudge_record(std::string_view text, std::string_view sid);
// True (and counted) while the turn's budget lasts. Parallel tool calls take from one record, so
// the record is locked from its read to its write; a take that cannot get it gives no notice.
bool nudge_budget_take(HookEnv& env, std::string_view id, std::string_view sid);
// The notice a tool call earns, if any; budgeted kinds spend the budget only when they apply.
std::optional<ReachabilityKind> nudge_choice(HookEnv& env, std::string_view id,
                                             std::string_view sid, const util::Json& payload);
// A fresh budget for the session's new turn, written under the takes' lock (the write's outcome
// is not examined; a reset that cannot get the lock leaves the record with one log line).
void reset_nudge_budget(HookEnv& env, std::string_view id, std::string_view sid);

}  // namespace hook
