/*
 * Asks the core to take an idle or busy mark with its text. If that fails, it makes the plain mark
 * instead and returns which failure it was, so the caller knows whether it may let the text go.
 */
#include "hook/legs/payload_mark.h"

#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/trace.h"

namespace hook {

MarkOutcome mark_with_payload(HookEnv& env, std::string_view id, std::string_view sid,
                              const std::string& text, const PayloadMark& mark) {
  const CoreReply reply = env.run_core(
      {.args = core::state_mark_payload(mark.state, id, sid, mark.mid), .stdin_text = text});
  if (reply.started && reply.status == 0) return MarkOutcome::Taken;
  // A reply that started but failed is the core's own refusal; a reply that never started means
  // the core never saw the text.
  if (reply.started) {
    log_hook(env, std::string(mark.what) + " REFUSED for " + std::string(id) + " (" +
                      failure_text(reply) + ") — re-marking " + std::string(mark.state) +
                      " WITHOUT the payload so " + std::string(mark.cost));
  } else {
    log_hook(env, std::string(mark.what) + " NOT TAKEN for " + std::string(id) + " (" +
                      failure_text(reply) + ") — re-marking " + std::string(mark.state) +
                      " WITHOUT the payload; the text is sent again with the next report");
  }
  // The plain mark's reply is not checked: the outcome reports only what became of the payload.
  env.run_core({.args = core::state_mark(mark.state, id, sid)});
  return reply.started ? MarkOutcome::Refused : MarkOutcome::NotTaken;
}

}  // namespace hook
