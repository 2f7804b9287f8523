// How a compaction began, as PreCompact records it for the SessionStart(compact) that follows:
// that start must not mark a working endpoint idle after an automatic compaction in the middle
// of a turn, and 2.1.x writes the transcript's compaction record only after it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

inline constexpr std::string_view TRIGGER_AUTO = "auto";
inline constexpr std::string_view TRIGGER_MANUAL = "manual";

// "v1 {trigger} {session id}".
std::string compact_trigger_record(std::string_view trigger, std::string_view sid);
// Records the trigger for the endpoint's session; a record that cannot be written is logged.
void record_compact_trigger(HookEnv& env, const std::string& id, const std::string& trigger,
                            std::string_view sid);
// The trigger PreCompact recorded for this endpoint's session, once: the record is removed by
// the reading, so a later compaction never inherits it.
std::optional<std::string> take_recorded_compact_trigger(HookEnv& env, std::string_view id,
                                                         std::string_view sid);

}  // namespace hook
