// Event dispatch: the one table of the twelve Claude Code events the hook handles.
#pragma once

#include <array>
#include <string_view>

#include "hook/hook_env.h"
#include "util/json.h"

namespace hook {

using Handler = void (*)(HookEnv& env, const util::Json& payload);

struct HookEvent {
  std::string_view name;
  Handler handler;
};

extern const std::array<HookEvent, 12> CC_HOOK_EVENTS;

void dispatch(HookEnv& env, std::string_view event, const util::Json& payload);
bool is_cc_hook_event(std::string_view name);

}  // namespace hook
