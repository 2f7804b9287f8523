// Every inner Claude Code run (a psyche turn, the echo-commune summarizer) runs with its hooks
// switched off, so none of the adapter's hooks speak from inside it. Flags only: bare mode and a
// separate config folder would both lose the login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace claude_code {

inline constexpr std::string_view SAFE_MODE_FLAG = "--safe-mode";
// The inline settings of a build without safe mode: all hooks off.
inline constexpr std::string_view NO_HOOKS_SETTINGS = "{\"disableAllHooks\":true}";

// Appended at the very end of an inner run's arguments. `safe_mode`: the installed Claude Code
// accepts --safe-mode.
std::vector<std::string> isolation_flags(bool safe_mode);

}  // namespace claude_code
