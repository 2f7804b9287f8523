// PreToolUse: the moment before each tool call, the only window inside a long turn. A perched
// endpoint is marked busy, its commune drop looked at, the agent's new text sent as a mid-turn
// span, the core's delivered frames and the msg park handed to the agent with the now-signal and
// a reachability nudge, and the park committed only once that answer is out. Frames and park are
// fetched only from a host that passes this answer's context on; elsewhere they wait for the
// next prompt. A skill the model invokes leads the answer, in any session. Inside the
// across-clear quiet window nothing inbound is fetched and nothing outbound is sent. This runs
// before every tool call of every session, so a quiet call costs only its core calls and adds
// nothing to the context.
#include <string>

#include "hook/base/core_cli.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/trace.h"
#include "hook/context/answer_slots.h"
#include "hook/context/delivery_window.h"
#include "hook/context/emission.h"
#include "hook/context/nudges.h"
#include "hook/context/reachability.h"
#include "hook/context/render_frames.h"
#include "hook/context/skills.h"
#include "hook/context/spill.h"
#include "hook/events/handlers.h"
#include "hook/legs/commune_drop.h"
#include "hook/legs/latch.h"
#include "hook/legs/park_delivery.h"
#include "hook/legs/rotation_retry.h"
#include "hook/legs/transcript_scan.h"
#include "hook/legs/turn_report.h"
#include "hook/legs/turn_signals.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view EVENT_NAME = "PreToolUse";

bool hosted(HookEnv& env) { return endpoint_id_var(env).has_value(); }

// What the core's poll and the msg park hand over; the park's drain is settled once the answer
// is out.
ParkDelivery fill_inbound(HookEnv& env, const std::string& id, const std::string& sid,
                          ToolAnswer& answer) {
  const std::string polled =
      out_if_started(env.run_core({.args = core::poll(id, sid)})).value_or("");
  if (!polled.empty()) answer.fill(ToolSlot::Polled, render_frames(polled));
  ParkDelivery park = stage_park_delivery(env, id);
  answer.fill(ToolSlot::Parked, std::move(park.text));
  return park;
}

}  // namespace

void on_pre_tool_use(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string key = skill_key_from_tool(json_str(payload, "tool_name"),
                                              json_nested_str(payload, "tool_input", "skill"));
  const std::string body = key.empty() ? std::string() : skill_body(env, key, hosted(env));

  // A host that drops this answer's context would lose what the poll and the drain hand over:
  // there they wait for the next prompt, and so does the news of a retry accepted here.
  const bool delivers = host_takes_pretool_context(payload);
  const std::string restored = retry_failed_rotation(env, payload, EVENT_NAME, delivers);
  // A subagent never speaks for its parent, and a session without an endpoint has nothing to
  // deliver: only the skill body can be answered.
  const std::string id =
      is_subagent(json_str(payload, "agent_type")) ? std::string() : resolve_endpoint(env, sid).id;
  if (id.empty()) {
    emit_capped_pretool(env, body, spill_path(env, sid));
    return;
  }

  env.run_core({.args = core::state_mark("busy", id, sid)});
  // The drop leg comes before the latch check, so a boundary it arms already holds here.
  commune_drop_leg(env, id, sid, payload_cwd(payload), EVENT_NAME);
  const bool latched = clearing_check(env, id, ClearingPhase::PreTool, EVENT_NAME);
  auto scan = scan_transcript(env, id, sid, json_str(payload, "transcript_path"), /*settle=*/false);
  const auto& texts = scan.texts;
  // The scan holds the cursor until the core answered for the texts (a kill before repeats
  // them; texts the core never had are kept for the next report): the span goes out at once, so
  // parallel tool calls wait for one core call at most. In the quiet window the texts are let go:
  // they are never sent.
  scan.settle(latched || core_had(publish_mid_turn_span(env, id, sid, texts)));

  ToolAnswer answer;
  answer.fill(ToolSlot::Skill, body);
  answer.fill(ToolSlot::PerchRestored, restored);
  ParkDelivery park;
  if (latched) {
    log_hook(env, "PreToolUse inbound SUPPRESSED for " + id +
                      " — across-clear quiet window (a /clear is queued for this turn's end); the "
                      "poll and the park drain are skipped, core spools inbound for the fresh "
                      "session");
  } else {
    if (delivers) park = fill_inbound(env, id, sid, answer);
    answer.fill(ToolSlot::NowSignal,
                now_signal(env, id, sid, EVENT_NAME, "", cap_turn_text(util::join(texts, "\n"))));
  }
  if (const auto kind = nudge_choice(env, id, sid, payload)) {
    answer.fill(ToolSlot::Reachability, reachability_notice(*kind));
  }

  const std::string text = std::move(answer).joined();
  const bool emitted = text.empty() || emit_capped_pretool(env, text, spill_path(env, sid));
  if (latched || !delivers) return;
  settle_park_delivery(env, park, emitted,
                       env.emit_failed() ? "the answer could not be written to Claude Code"
                                         : "the over-cap delivery could not be spilled");
}

}  // namespace hook
