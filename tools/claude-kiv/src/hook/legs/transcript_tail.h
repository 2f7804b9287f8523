// Two questions SessionStart and the heal handlers ask the end of a session's transcript: what
// triggered its last compaction, and whether its last assistant turn is the session-limit banner.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

// The first window read back from a transcript's end; each further one doubles it.
inline constexpr std::uint64_t TAIL_WINDOW = 64 * 1024;

// `compactMetadata`.`trigger` of the last compact record ("manual", "auto"), absent when none.
std::optional<std::string> last_compact_trigger(std::string_view transcript);
// True when the last assistant record is an API error whose text is the session-limit banner.
bool last_assistant_is_session_limit(std::string_view transcript);

// The same, over the transcript file at `path` (empty path or unreadable file: absent / false).
std::optional<std::string> compact_trigger(HookEnv& env, const std::string& path);
bool transcript_tail_is_session_limit(HookEnv& env, const std::string& path);

}  // namespace hook
