// UserPromptSubmit: every prompt that enters a session, typed or delivered. It heals a session
// activated mid-flight, resolves the endpoint, retires a stranded latch, answers skills, the role
// editor and the wake stub, drains the msg park, marks the endpoint busy, polls the core, adds
// the update, reachability and now-signal texts, emits, and only then commits the drained park.
#include <optional>
#include <string>

#include "hook/base/anchor.h"
#include "hook/base/core_cli.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/context/context_parts.h"
#include "hook/context/emission.h"
#include "hook/context/nudges.h"
#include "hook/context/reachability.h"
#include "hook/context/render_frames.h"
#include "hook/context/skills.h"
#include "hook/context/spill.h"
#include "hook/context/update_notice.h"
#include "hook/events/handlers.h"
#include "hook/legs/turn_signals.h"
#include "hook/legs/latch.h"
#include "hook/legs/late_heal.h"
#include "hook/legs/park_redrive.h"
#include "hook/legs/rotation_retry.h"
#include "hook/legs/wake.h"
#include "stub/stub.h"
#include "tag_scan/block_names.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view EVENT_NAME = "UserPromptSubmit";

// What the handler read of the prompt before it knew the endpoint.
struct PromptIn {
  const util::Json& payload;
  const std::string& sid;
  const std::string& prompt;
  const std::string& key;  // the skill the prompt invokes, empty for none
  bool has_ambient;
  const std::string& late;  // the late-activation heal's notice
};

// What every prompt gets, with an endpoint or without: the skill's text behind the late-activation
// notice, the bring-up notice a ready or live skill asks for, and the live roster.
std::string skill_part(HookEnv& env, const PromptIn& in, const std::string& id, HookTrace& trace) {
  std::string text = turn_skill_text(env, in.prompt, id, in.has_ambient);
  if (!in.late.empty()) put_ahead(text, in.late);
  if ((in.key == "ready" || in.key == "live") && late_heal_eligible(env, in.payload, in.sid)) {
    if (const auto anchor = resolve_anchor(env.host_anchor(), env.host_pid())) {
      const std::string bringup = late_activation_bringup_notice(in.sid, *anchor);
      text = in.key == "ready" ? bringup : bringup + "\n" + text;
    }
  }
  trace.stage("skill");

  if (is_live_invocation(in.prompt)) append_part(text, live_roster(env));
  trace.stage("live-roster");
  return text;
}

// A session with no endpoint has no latch, wake directive, park, marks or poll: the core only
// hints. Its trace names every stage all the same, so the two paths' lines compare.
void prompt_without_endpoint(HookEnv& env, const PromptIn& in, HookTrace& trace) {
  trace.stage("clearing-latch");
  std::string text = skill_part(env, in, "", trace);
  trace.stage("wake");
  trace.stage("park-drain");

  if (!util::trim(in.prompt).empty()) {
    append_part(text, hint_block(out_if_started(
                          env.run_core({.args = core::hint(in.sid), .stdin_text = in.prompt}))));
  }
  trace.stage("now-signal");

  emit_capped_plain(env, text, spill_path(env, in.sid));
  trace.stage("emit");
  trace.stage("commit");
  trace.finish(env, EVENT_NAME, "");
}

}  // namespace

void on_user_prompt_submit(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string prompt = json_str(payload, "prompt");
  const std::optional<std::string> ambient = endpoint_id_var(env);
  HookTrace trace;
  log_begin(env, EVENT_NAME, ambient.value_or(""));

  const std::string late = late_activation_heal(env, payload, sid);
  trace.stage("late-heal");

  const std::string restored =
      retry_failed_rotation(env, payload, EVENT_NAME, /*tells_agent=*/true);
  const ResolvedEndpoint resolved = resolve_endpoint(env, sid);
  const std::string& id = resolved.id;
  const std::string key = skill_key(prompt);
  const PromptIn in{payload, sid, prompt, key, ambient.has_value(), late};
  if (id.empty()) {
    if (ambient) {
      log_hook(env, "ambient $KIV_ENDPOINT_ID (" + *ambient + ") refused for this session (" + sid +
                        ") — no custody proof; no state written");
    }
    trace.stage("identity[" + resolved.source + "]");
    prompt_without_endpoint(env, in, trace);
    return;
  }
  trace.stage("identity[" + resolved.source + "]");

  clearing_check(env, id, ClearingPhase::Prompt, EVENT_NAME);
  trace.stage("clearing-latch");

  std::string text = skill_part(env, in, id, trace);
  // The session's start told the agent it has no perch; a retry accepted at this prompt undoes it.
  if (!restored.empty()) put_ahead(text, restored);

  std::optional<std::string> wake_park;
  if (stub::is_wake_stub(prompt)) {
    wake_park = wake_park_rel(id);
    const auto parked = env.read_state(*wake_park);
    const std::string directive =
        parked && !util::is_blank(*parked) ? *parked : std::string(stub::DEFAULT_WAKE_DIRECTIVE);
    put_ahead(text, tag_scan::WAKE_BLOCK.around(directive));
  }
  trace.stage("wake");

  const std::vector<std::string> parked = env.drain_park(id);
  const bool drained = !parked.empty();
  // A redrive's notice whose messages an earlier drain took promises bodies that are not here.
  std::string rendered =
      only_own_redrive_notices(parked, id) ? std::string() : render_parked(parked);
  if (const std::size_t left = env.park_left(id); left > 0 && !rendered.empty()) {
    rendered += '\n';
    rendered += parked_remainder_notice(left);
  }
  if (!rendered.empty()) {
    put_ahead(text, std::move(rendered));
  } else if (stub::is_msg_stub(prompt)) {
    put_ahead(text, stub_note());
  }
  trace.stage("park-drain");

  mark_busy_with_user_input(env, id, sid, prompt);
  trace.stage("busy");
  const std::string polled =
      out_if_started(env.run_core({.args = core::poll(id, sid)})).value_or("");
  trace.stage("poll");
  if (!polled.empty()) append_part(text, render_frames(polled));
  // Only a park file's first frame is its delivery; what follows it is shown as suspect.
  std::vector<std::string_view> scans;
  scans.reserve(parked.size() + 1);
  for (const auto& file : parked) scans.push_back(parked_first_frame(file));
  scans.push_back(polled);
  append_part(text, update_check(env, scans));
  trace.stage("nudge");
  // Deliveries and the host's own prompts typed into a running turn stay inside it: only the
  // user's own words start a new one here. A stub that starts a turn of its own found the
  // budget fresh already, since the Stop before it reset it.
  if (user_text_of_prompt(prompt)) reset_nudge_budget(env, id, sid);
  append_part(text, reachability_notice(ReachabilityKind::General));

  if (!util::trim(prompt).empty()) {
    const bool own_words = user_text_of_prompt(prompt).has_value() && key.empty();
    append_part(text,
                now_signal(env, id, sid, EVENT_NAME, own_words ? cap_turn_text(prompt) : "", ""));
  }
  trace.stage("now-signal");

  const bool emitted = emit_capped_plain(env, text, spill_path(env, sid));
  trace.stage("emit");

  // Only a delivered context retires what it carried: the wake directive and the parked messages.
  if (emitted && wake_park) env.write_state(*wake_park, "");
  settle_park(env, id, drained, emitted, "the delivery did not reach the context whole");
  trace.stage("commit");
  trace.finish(env, EVENT_NAME, id);
}

}  // namespace hook
