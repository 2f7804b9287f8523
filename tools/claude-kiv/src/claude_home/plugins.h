// Where Claude Code keeps its plugins, and where its own installer puts the program.
#pragma once

#include <string_view>

namespace claude_home {

// The plugin store of a config root: `<root>/plugins`, holding the registry files below.
inline constexpr std::string_view PLUGINS_DIR = "plugins";
inline constexpr std::string_view INSTALLED_PLUGINS_FILE = "installed_plugins.json";
inline constexpr std::string_view KNOWN_MARKETPLACES_FILE = "known_marketplaces.json";

// The native installer puts the program in this folder of the home folder and adds it to the
// user's PATH, which a process that was already running does not see.
inline constexpr std::string_view NATIVE_BIN_DIR = ".local/bin";

}  // namespace claude_home
