// Stop: the turn ended. The core learns that the endpoint is idle again and what the agent said
// in the turn; first the turn-end legs of the wake/clear boundary run (the transcript's commune
// passages, the drop file, the core's commune frames), and when a boundary holds the endpoint
// stays busy across the clear, its text still sent as a span.
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/trace.h"
#include "hook/context/nudges.h"
#include "hook/events/handlers.h"
#include "hook/legs/commune_drop.h"
#include "hook/legs/commune_frames.h"
#include "hook/legs/latch.h"
#include "hook/legs/park_redrive.h"
#include "hook/legs/rename.h"
#include "hook/legs/rotation_retry.h"
#include "hook/legs/transcript_scan.h"
#include "hook/legs/turn_report.h"

namespace hook {

void on_stop(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  // A turn end after an outage may be the session's first hook to find the core back. Its answer
  // reaches no context: the next prompt or tool call tells the agent.
  retry_failed_rotation(env, payload, "Stop", /*tells_agent=*/false);
  const std::string id = resolve_endpoint(env, sid).id;
  if (id.empty()) return;
  // The next turn gets a fresh nudge budget, whoever starts it: a stub the core types into the
  // idle session opens a turn as much as the user's own words do.
  reset_nudge_budget(env, id, sid);
  if (trace_enabled(env)) log_hook(env, "STOP fired — normal turn-end idle mark");
  auto scan = scan_transcript(env, id, sid, json_str(payload, "transcript_path"), /*settle=*/true);
  const auto& batch = scan.texts;
  commune_drop_leg(env, id, sid, payload_cwd(payload), "Stop");
  poll_commune_frames(env, id, sid);
  // After the legs: a boundary this very turn armed already holds here.
  if (clearing_check(env, id, ClearingPhase::TurnEnd, "Stop")) {
    latch_record_stop(env, id);
    const SpanOutcome span = publish_mid_turn_span(env, id, sid, batch);
    // Texts the core never had are kept for the next report; a kill before this repeats them.
    scan.settle(core_had(span));
    const char* outbound =
        span == SpanOutcome::Sent
            ? "the turn's authored text still went out as a mid-turn span, so outbound is not "
              "suppressed"
        : span == SpanOutcome::NoText ? "the turn authored no new text, so no span was sent"
        : span == SpanOutcome::Refused
            ? "the core REFUSED the turn's authored text as a mid-turn span, so it was not "
              "published"
            : "the core never had the turn's authored text as a mid-turn span; the next report "
              "sends it";
    log_hook(env, "Stop idle mark SUPPRESSED for " + id +
                      " — across-clear quiet window; the endpoint stays BUSY so inbound spools for "
                      "the post-clear session (" +
                      outbound + ")");
    return;
  }
  scan.settle(mark_idle_with_turn_text(env, id, sid, batch));
  spawn_rename(env, id, sid);
  // Stubs the host folded into this turn, or a drain that left messages for lack of budget.
  redrive_parked(env, id, "Stop", PARK_REDRIVE_TEXT, RedriveAsk::AfterTurn);
}

}  // namespace hook
