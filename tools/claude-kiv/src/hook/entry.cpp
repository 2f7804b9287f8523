#include "hook/entry.h"

#include <exception>

#include "hook/dispatch.h"
#include "hook/real_env.h"
#include "platform/platform.h"
#include "util/json.h"

namespace hook {

bool shim_guarded(const std::optional<std::string>& value) { return value && !value->empty(); }

int run(const std::vector<std::string>& args) {
  if (shim_guarded(platform::get_env("KIV_PSYCHE_TURN"))) return 0;
  // Claude Code writes the payload whatever the event; take it all so its writer never fails.
  const std::string input = platform::read_stdin_all();
  const std::string event = args.empty() ? std::string() : args[0];
  if (!is_cc_hook_event(event)) return 0;
  try {
    // Empty or broken input becomes a null payload: every field then reads as empty.
    const util::Json payload = util::parse_json(input).value_or(util::Json());
    RealHookEnv env;
    dispatch(env, event, payload);
  } catch (const std::exception& e) {
    // Out of memory or a broken invariant: still never a failed hook toward Claude Code.
    platform::write_stderr("claude-kiv hook: FAILED " + event + " — " + e.what() +
                           "; the event was not handled\n");
  }
  return 0;
}

}  // namespace hook
