/*
 * Arms a wake/clear boundary for a commune that asked for one. arm_wake first compares the content
 * hash with the one stored for the endpoint and stops on a match. Otherwise it stores the hash,
 * parks the directive (or the default), writes the clearing latch and then has the core send a
 * wake_arm payload. If the core refuses that send, the latch, hash and parked directive are
 * cleared again so a later commune can arm.
 */
#include "hook/legs/wake.h"

#include "hook/base/context_envelope.h"
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/latch.h"
#include "hook/legs/wake_marker.h"
#include "stub/stub.h"

namespace hook {

std::string wake_arm_payload(std::string_view directive) {
  // An empty directive leaves the key out rather than sending an empty string.
  if (directive.empty()) return "{\"wake_arm\":\"v1\"}";
  // The directive is escaped because it is spliced into a hand-built JSON string.
  return "{\"wake_arm\":\"v1\",\"directive\":\"" + json_escape(directive) + "\"}";
}

std::string wake_fire_payload() { return "{\"wake_fire\":\"v1\"}"; }

void arm_wake(HookEnv& env, std::string_view id, std::string_view sid, std::string_view content) {
  const std::string who(id);
  const std::string hash = content_hash_hex(content);
  // The guard is keyed by content_hash_hex, which trims the text, so the same commune with
  // different surrounding whitespace still matches.
  if (env.read_state(commune_armed_rel(id)) == hash) {
    log_hook(env, "LOOP GUARD for " + who +
                      " — this commune's authored content already armed a boundary; NOT "
                      "re-arming (an undeleted or echo-rewritten drop re-examined under a churned "
                      "stamp, or a resume re-presenting the same commune). A genuinely new "
                      "across-commune differs and still fires");
    return;
  }
  // The hash is stored before anything else is written, so a second arm for the same content stops
  // at the guard even if a later step here fails; only a refused send below erases it.
  env.write_state(commune_armed_rel(id), hash);
  const std::string directive = wake_directive(content);
  const std::string_view parked = directive.empty() ? stub::DEFAULT_WAKE_DIRECTIVE : directive;
  if (!env.write_state(wake_park_rel(id), parked)) {
    // The one hook line without the hook's lead.
    env.log("wake-arm: wake park write FAILED for " + who +
            " — stub turn will wake with the default directive");
  }
  if (!env.write_state(clearing_latch_rel(id), latch_record(env.now_ms(), false))) {
    log_hook(env, "clearing latch write FAILED for " + who +
                      " — falling back to the pre-latch idle mark; the across-clear window stays "
                      "NOISY for this commune (inbound may be delivered to a session that is about "
                      "to clear)");
    env.run_core({.args = core::state_mark("idle", id, sid)});
  }
  const auto sent =
      checked_out(env.run_core({.args = core::send_directive(id, wake_arm_payload(directive)),
                                .stdin_text = "wake requested"}));
  if (sent) return;
  // No /clear will come for a send the core did not take: reopen the endpoint and the guard, and
  // retire the directive, which a later wake stub would otherwise inject with no boundary armed.
  log_hook(env, "wake_arm self-send REFUSED for " + who + ": " + sent.error() +
                    " — no /clear will come, so the clearing latch and the parked wake directive "
                    "are dropped and this commune may arm again");
  drop_clearing_latch(env, id);
  // Empty records clear the guard and the park, since a blank record reads back as absent.
  env.write_state(commune_armed_rel(id), "");
  env.write_state(wake_park_rel(id), "");
}

}  // namespace hook
