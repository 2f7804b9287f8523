#include "hook/events/dispatch.h"

#include "hook/legs/older_host.h"
#include "hook/legs/resume_custody.h"
#include "util/text.h"

namespace hook {

void dispatch(HookEnv& env, std::string_view event, const util::Json& payload) {
  for (const auto& e : CC_HOOK_EVENTS) {
    if (e.name == event) {
      // Custody first: taking a resumed session over moves the older host's record to the
      // session id this hook carries, and the handler's custody proof with it.
      adopt_resumed_session(env, event, payload);
      // Then the waiting mark, under that id, and before the handler: once a turn of the session
      // runs, the start's detached wait must find its mark taken, or a turn end's redrive and
      // the wait's could both be asked.
      follow_older_host_start(env, event, payload);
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

std::string unknown_event_text(const std::optional<std::string>& given) {
  std::string out = given ? "unknown event " + util::quote(*given) : "no event name was given";
  out += " — nothing was done; the events known are";
  for (const auto& e : CC_HOOK_EVENTS) {
    out += e.name == CC_HOOK_EVENTS.front().name ? " " : ", ";
    out += e.name;
  }
  out += " (names are matched exactly, letter case included)";
  return out;
}

}  // namespace hook
