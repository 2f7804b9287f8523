#include "hook/entry.h"

#include <exception>

#include "claude_code/inner_run.h"
#include "hook/base/payload.h"
#include "hook/base/trace.h"
#include "hook/events/dispatch.h"
#include "hook/legs/older_host.h"
#include "hook/real_env.h"
#include "platform/platform.h"
#include "util/json.h"
#include "util/json_scan.h"
#include "util/text.h"

namespace hook {

namespace {

// An inner psyche run of the core carries KIV_PSYCHE_TURN: its session is not an endpoint's own,
// so its hooks must stand down.
bool inside_psyche_turn() {
  const auto turn = platform::get_env(std::string(claude_code::PSYCHE_TURN_VAR));
  return turn && !turn->empty();
}

}  // namespace

bool is_hook_event_name(std::string_view word) { return is_cc_hook_event(word); }

int run(const std::vector<std::string>& args) {
  if (inside_psyche_turn()) {
    // Claude Code still writes its payload: take it, or a large one fails in its writer.
    if (!platform::stdin_is_terminal()) platform::discard_stdin();
    return 0;
  }
  if (!args.empty() && args[0] == READY_WAIT_WORD) {
    // Left behind by a SessionStart: no payload, nobody waiting for its end.
    try {
      RealHookEnv env;
      run_ready_wait(env, {args.begin() + 1, args.end()});
    } catch (const std::exception&) {
      // Out of memory: the session's next hook still asks.
    }
    return 0;
  }
  // Claude Code writes the payload whatever the event; take it all so its writer never fails.
  const auto input = read_payload(platform::read_stdin_some, PAYLOAD_CAP);
  const std::string event = args.empty() ? std::string() : args[0];
  try {
    RealHookEnv env;
    if (!is_cc_hook_event(event)) {
      // A mistyped settings entry is said in the log; toward Claude Code the hook still succeeds.
      log_hook(env, unknown_event_text(args.empty() ? std::nullopt : std::optional(event)));
      return 0;
    }
    // Empty, broken or oversized input becomes a null payload: every field then reads as empty,
    // and this one line is all the event says of it.
    util::Json payload;
    const std::string lead = "payload of " + event;
    const std::string degraded = " — read as an empty payload";
    if (!input) {
      log_hook(env, lead + " is longer than " + std::to_string(PAYLOAD_CAP) + " bytes" + degraded);
    } else if (auto parsed = util::parse_json(util::to_valid_utf8(*input))) {
      // Bytes that are not UTF-8 (a prompt pasted from anywhere) were replaced first, so one bad
      // byte does not cost the whole event.
      if (parsed->is_object()) {
        payload = std::move(*parsed);
      } else {
        log_hook(env, lead + " is JSON but not an object" + degraded);
      }
    } else if (util::json_too_deep(*input)) {
      log_hook(env, lead + " is " + std::string(util::JSON_TOO_DEEP) + degraded);
    } else {
      log_hook(env, lead + " is not JSON" + degraded);
    }
    dispatch(env, event, payload);
  } catch (const std::exception& e) {
    // Out of memory or a broken invariant: still never a failed hook toward Claude Code.
    platform::write_stderr("claude-kiv hook: FAILED " + event + " — " + e.what() +
                           "; the event was not handled\n");
  }
  return 0;
}

}  // namespace hook
