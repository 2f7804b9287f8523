// Stop: the turn ended. The core learns that the endpoint is idle again and what the agent said
// in the turn; first the turn-end legs of the wake/clear boundary run (the transcript's commune
// passages, the drop file, the core's commune frames), and when a boundary holds the endpoint
// stays busy across the clear, its text still sent as a span.
#include "hook/commune_drop.h"
#include "hook/commune_frames.h"
#include "hook/handlers.h"
#include "hook/identity.h"
#include "hook/latch.h"
#include "hook/park_redrive.h"
#include "hook/payload.h"
#include "hook/rename.h"
#include "hook/trace.h"
#include "hook/transcript_scan.h"
#include "hook/turn_report.h"

namespace hook {

void on_stop(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string id = resolve_endpoint(env, sid).id;
  if (id.empty()) return;
  if (trace_enabled(env)) log_hook(env, "STOP fired — normal turn-end idle mark");
  auto scan = scan_transcript(env, id, sid, json_str(payload, "transcript_path"), /*settle=*/true);
  const auto& batch = scan.texts;
  commune_drop_leg(env, id, sid, payload_cwd(payload), "Stop");
  poll_commune_frames(env, id, sid);
  // After the legs: a boundary this very turn armed already holds here.
  if (clearing_check(env, id, ClearingPhase::TurnEnd, "Stop")) {
    latch_record_stop(env, id);
    publish_mid_turn_span(env, id, sid, batch);
    scan.commit();  // only once the core took the texts: a kill before it repeats them
    log_hook(env, "Stop idle mark SUPPRESSED for " + id +
                      " — across-clear quiet window; the endpoint stays BUSY so inbound spools for "
                      "the post-clear session (the turn's authored text still went out as a "
                      "mid-turn span, so outbound is not suppressed)");
    return;
  }
  mark_idle_with_turn_text(env, id, sid, batch);
  scan.commit();
  spawn_rename(env, id, sid);
  // Stubs the host folded into this turn, or a drain that left messages for lack of budget.
  redrive_parked(env, id, "Stop");
}

}  // namespace hook
