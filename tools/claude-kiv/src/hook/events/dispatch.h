// Event dispatch: the one table of the Claude Code events the hook handles (its length is their
// count), and the run of one event. Before every handler, two legs run in a fixed order, each
// choosing inside itself the events it acts on: resume custody (legs/resume_custody.h), then the
// older host's waiting mark (legs/older_host.h). dispatch.cpp says why in that order.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "hook/events/handlers.h"
#include "util/json.h"

namespace hook {

using Handler = void (*)(HookEnv& env, const util::Json& payload);

struct HookEvent {
  std::string_view name;
  Handler handler;
};

inline constexpr auto CC_HOOK_EVENTS = std::to_array<HookEvent>({
    {"SessionStart", on_session_start},
    {"UserPromptSubmit", on_user_prompt_submit},
    {"PreToolUse", on_pre_tool_use},
    {"Stop", on_stop},
    {"SessionEnd", on_session_end},
    {"SubagentStart", on_subagent_start},
    {"SubagentStop", on_subagent_stop},
    {"PostToolUse", on_post_tool_use},
    {"PostToolUseFailure", on_post_tool_use_failure},
    {"Notification", on_notification},
    {"StopFailure", on_stop_failure},
    {"PreCompact", on_pre_compact},
});

void dispatch(HookEnv& env, std::string_view event, const util::Json& payload);
bool is_cc_hook_event(std::string_view name);
// The line for a hook command that names no event of the table (none at all, a typo, another
// letter case): what was given and the names known, so a mistyped settings entry shows.
std::string unknown_event_text(const std::optional<std::string>& given);

}  // namespace hook
