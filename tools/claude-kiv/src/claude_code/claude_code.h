// What the adapter relies on from Claude Code, the vendor's coding-agent CLI.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace claude_code {

// Executable base names of the process that hosts a session.
inline constexpr std::array<std::string_view, 2> HOST_NAMES = {"claude", "ccs"};
// An npm install of Claude Code before 2.1 runs as Node.js itself (node.exe on Windows, where its
// title changes but not its executable), so no process of the session is named claude. It starts
// a hook through one shell, which Git Bash may wrap once more: a node among the hook's nearest
// processes is the session's host, one further up belongs to something else.
inline constexpr std::array<std::string_view, 1> NODE_HOST_NAMES = {"node"};
inline constexpr unsigned NODE_HOST_REACH = 4;  // the hook itself and three ancestors

// Claude Code cuts a hook's additional context past this many bytes itself.
inline constexpr std::size_t CONTEXT_LIMIT = 2000;
// The adapter's own cap stays below it so that nothing is ever cut unannounced.
inline constexpr std::size_t CONTEXT_CAP = 1800;

// The SessionStart environment file: lines appended there reach the session's later commands.
inline constexpr std::string_view ENV_FILE_VAR = "CLAUDE_ENV_FILE";
// Set for every hook by every Claude Code version (1.0.x included, which sets no environment
// file): a hook that sees it was started by Claude Code.
inline constexpr std::string_view PROJECT_DIR_VAR = "CLAUDE_PROJECT_DIR";

// SessionStart `source` values after /clear, after a compaction and for `--resume`.
inline constexpr std::string_view SOURCE_CLEAR = "clear";
inline constexpr std::string_view SOURCE_COMPACT = "compact";
inline constexpr std::string_view SOURCE_RESUME = "resume";

// Input-box keys and in-session commands.
inline constexpr std::string_view KEY_STASH = "ctrl+s";
inline constexpr std::string_view KEY_SUBMIT = "enter";
inline constexpr std::string_view CMD_CLEAR = "/clear";
inline constexpr std::string_view CMD_RENAME = "/rename";
inline constexpr std::string_view CMD_COLOR = "/color";

}  // namespace claude_code
