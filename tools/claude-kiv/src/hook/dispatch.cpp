/*
 * Maps each Claude Code hook event name to its handler in one table. dispatch calls the first
 * handler whose name matches and does nothing for a name not in the table; is_cc_hook_event checks
 * the same table, so the two always agree.
 */
#include "hook/dispatch.h"

#include "hook/handlers.h"

namespace hook {

const std::array<HookEvent, 12> CC_HOOK_EVENTS = {{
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
}};

void dispatch(HookEnv& env, std::string_view event, const util::Json& payload) {
  for (const auto& e : CC_HOOK_EVENTS) {
    // Names are compared exactly, case included, so a differently cased event name counts as
    // unknown.
    if (e.name == event) {
      e.handler(env, payload);
      return;
    }
  }
}

bool is_cc_hook_event(std::string_view name) {
  for (const auto& e : CC_HOOK_EVENTS) {
    if (e.name == name) return true;
  }
  return false;
}

}  // namespace hook
