/*
 * Sends an idle or busy mark to the core with the text on stdin. If the core refuses, this logs
 * the refusal using the caller's wording and makes the same mark again without the payload.
 */
#include "hook/payload_mark.h"

#include "hook/core_cli.h"
#include "hook/core_run.h"
#include "hook/trace.h"

namespace hook {

bool mark_with_payload(HookEnv& env, std::string_view id, std::string_view sid,
                       const std::string& text, const PayloadMark& mark) {
  const auto sent = checked_out(env.run_core(
      {.args = core::state_mark_payload(mark.state, id, sid, mark.mid), .stdin_text = text}));
  if (sent) return true;
  log_hook(env, std::string(mark.what) + " REFUSED for " + std::string(id) + " (" + sent.error() +
                    ") — re-marking " + std::string(mark.state) + " WITHOUT the payload so " +
                    std::string(mark.cost));
  env.run_core({.args = core::state_mark(mark.state, id, sid)});
  return false;
}

}  // namespace hook
