// Claude Code's session-limit banner: the agent text a turn ends with when the account has hit
// its session limit. A session behind it waits for the reset instead of taking a prompt.
#pragma once

#include <string_view>

namespace claude_code {

inline constexpr std::string_view SESSION_LIMIT_PREFIX = "You've hit your session limit";

// True when the text, after its leading white space, begins with the banner.
bool is_session_limit_text(std::string_view text);

}  // namespace claude_code
