/*
 * Reads the home folder from the environment and joins Claude Code's folder onto it to give the
 * default config root.
 */
#include "claude_home/claude_home.h"

#include "platform/platform.h"

namespace claude_home {

std::optional<std::string> home_from_env() {
  auto home = platform::get_env("HOME");
  if (!home) home = platform::get_env("USERPROFILE");
  if (!home || home->empty()) return std::nullopt;
  return home;
}

std::string default_config_root(std::string_view home) {
  return platform::join_path(home, CLAUDE_FOLDER);
}

}  // namespace claude_home
