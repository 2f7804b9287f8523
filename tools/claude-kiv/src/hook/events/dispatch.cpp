#include "hook/events/dispatch.h"

#include "hook/legs/older_host.h"

namespace hook {

void dispatch(HookEnv& env, std::string_view event, const util::Json& payload) {
  for (const auto& e : CC_HOOK_EVENTS) {
    if (e.name == event) {
      e.handler(env, payload);
      follow_older_host_start(env, event, payload);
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
