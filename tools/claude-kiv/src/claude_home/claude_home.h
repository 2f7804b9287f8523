// Where Claude Code keeps its files for a user: the home folder and the default config root.
// Low on purpose: the account layout and the transcript search both stand on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace claude_home {

// The folder in which Claude Code keeps its files: in the home folder (the default config root)
// and in a project.
inline constexpr std::string_view CLAUDE_FOLDER = ".claude";

// HOME, else USERPROFILE; an empty value counts as no home (an empty HOME does not fall back).
std::optional<std::string> home_from_env();
// The config root Claude Code uses by default: CLAUDE_FOLDER in the home folder.
std::string default_config_root(std::string_view home);

}  // namespace claude_home
