// The update notice: when a `kiv-update` notify frame reaches a perched turn and the local core
// is older than the version it announces, the agent is told how to update (and not to dismiss).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

inline constexpr std::string_view UPDATE_SENDER = "kiv-update";

// The version announced by the first `kiv-update` frame of the text.
std::optional<std::string> parse_update_notify(std::string_view text);
// The first run of digits and dots holding a dot, trailing dots removed.
std::optional<std::string> parse_dotted_version(std::string_view text);
bool version_lt(std::string_view a, std::string_view b);
std::string update_notice(std::string_view current, std::string_view available);
// The notice for this turn's delivery text, or the empty text; asks the core for its version
// only when an announcement is present.
std::string update_check(HookEnv& env, std::string_view scan);
// The same over several texts in turn (the drained park files, then the polled frames), without
// joining them: each holds whole frames, and the park may be large.
std::string update_check(HookEnv& env, const std::vector<std::string_view>& scans);

}  // namespace hook
