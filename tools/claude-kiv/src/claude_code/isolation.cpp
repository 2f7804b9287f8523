/*
 * Picks the hook-disabling arguments: the safe-mode flag when accepted, otherwise inline settings.
 */
#include "claude_code/isolation.h"

namespace claude_code {

std::vector<std::string> isolation_flags(bool safe_mode) {
  if (safe_mode) return {std::string(SAFE_MODE_FLAG)};
  return {"--settings", std::string(NO_HOOKS_SETTINGS)};
}

}  // namespace claude_code
