// Where Claude Code keeps its files for a user: the home folder and the default config root.
// Low on purpose: the account layout and the transcript search both stand on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace claude_home {

// HOME, else USERPROFILE; an empty value counts as no home (an empty HOME does not fall back).
std::optional<std::string> home_from_env();
// The config root Claude Code uses by default: ".claude" in the home folder.
std::string default_config_root(std::string_view home);

}  // namespace claude_home
