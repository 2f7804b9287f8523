// What the adapter relies on from Claude Code, the vendor's coding-agent CLI.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace claude_code {

// Executable base names of the process that hosts a session.
inline constexpr std::array<std::string_view, 2> HOST_NAMES = {"claude", "ccs"};

// Claude Code cuts a hook's additional context past this many bytes itself.
inline constexpr std::size_t CONTEXT_LIMIT = 2000;
// The adapter's own cap stays below it so that nothing is ever cut unannounced.
inline constexpr std::size_t CONTEXT_CAP = 1800;

// The SessionStart environment file: lines appended there reach the session's later commands.
inline constexpr std::string_view ENV_FILE_VAR = "CLAUDE_ENV_FILE";

// SessionStart `source` values after /clear and after a compaction.
inline constexpr std::string_view SOURCE_CLEAR = "clear";
inline constexpr std::string_view SOURCE_COMPACT = "compact";

// Input-box keys and in-session commands.
inline constexpr std::string_view KEY_STASH = "ctrl+s";
inline constexpr std::string_view KEY_SUBMIT = "enter";
inline constexpr std::string_view CMD_CLEAR = "/clear";
inline constexpr std::string_view CMD_RENAME = "/rename";
inline constexpr std::string_view CMD_COLOR = "/color";

}  // namespace claude_code
