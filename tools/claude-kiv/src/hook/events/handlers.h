// The event handlers, one per Claude Code event of the dispatch table. Each takes the environment
// and the payload and returns nothing, so no handler outcome ever reaches Claude Code as an error.
// Each handler has its own file named for its event (subagent_start.cpp, pre_tool_use.cpp, ...);
// the helper families it runs live in the wings below: legs/, context/ and base/.
#pragma once

#include "hook/base/hook_env.h"
#include "util/json.h"

namespace hook {

void on_session_start(HookEnv& env, const util::Json& payload);
void on_user_prompt_submit(HookEnv& env, const util::Json& payload);
void on_pre_tool_use(HookEnv& env, const util::Json& payload);
void on_stop(HookEnv& env, const util::Json& payload);
void on_session_end(HookEnv& env, const util::Json& payload);
void on_subagent_start(HookEnv& env, const util::Json& payload);
void on_subagent_stop(HookEnv& env, const util::Json& payload);
void on_post_tool_use(HookEnv& env, const util::Json& payload);
void on_post_tool_use_failure(HookEnv& env, const util::Json& payload);
void on_notification(HookEnv& env, const util::Json& payload);
void on_stop_failure(HookEnv& env, const util::Json& payload);
void on_pre_compact(HookEnv& env, const util::Json& payload);

}  // namespace hook
