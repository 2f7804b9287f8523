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
#include "hook/context/answer_slots.h"
#include "hook/context/emission.h"
#include "hook/context/nudges.h"
#include "hook/context/reachability.h"
#include "hook/context/render_frames.h"
#include "hook/context/skills.h"
#include "hook/context/spill.h"
#include "hook/context/update_notice.h"
#include "hook/events/handlers.h"
#include "hook/legs/latch.h"
#include "hook/legs/late_heal.h"
#include "hook/legs/park_delivery.h"
#include "hook/legs/rotation_retry.h"
#include "hook/legs/turn_signals.h"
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

// A late session's bring-up notice, when its prompt invokes the ready or live skill.
std::optional<std::string> late_bringup(HookEnv& env, const PromptIn& in) {
  if ((in.key != "ready" && in.key != "live") || !late_heal_eligible(env, in.payload, in.sid)) {
    return std::nullopt;
  }
  const auto anchor = resolve_anchor(env.host_anchor(), env.host_pid());
  if (!anchor) return std::nullopt;
  return late_activation_bringup_notice(in.sid, *anchor);
}

// What every prompt gets, with an endpoint or without: the skill's text behind the late-activation
// notice, the bring-up notice a ready skill gets in place of both and a live one ahead of them,
// and the live roster.
void fill_skill(HookEnv& env, const PromptIn& in, const std::string& id, PromptAnswer& answer,
                HookTrace& trace) {
  std::string skill = turn_skill_text(env, in.prompt, id, in.has_ambient);
  const auto bringup = late_bringup(env, in);
  if (bringup && in.key == "ready") {
    answer.fill(PromptSlot::Bringup, *bringup);
  } else {
    if (bringup) {
      // A live bring-up is joined to the text behind it by a line feed, that text empty or not.
      const bool alone = in.late.empty() && skill.empty();
      answer.fill(PromptSlot::Bringup, alone ? *bringup + "\n" : *bringup);
    }
    answer.fill(PromptSlot::LateNotice, in.late);
    answer.fill(PromptSlot::Skill, std::move(skill));
  }
  trace.stage("skill");

  if (is_live_invocation(in.prompt)) answer.fill(PromptSlot::Roster, live_roster(env));
  trace.stage("live-roster");
}

// A session with no endpoint has no latch, wake directive, park, marks or poll: the core only
// hints. Its trace names every stage all the same, so the two paths' lines compare.
void prompt_without_endpoint(HookEnv& env, const PromptIn& in, HookTrace& trace) {
  trace.stage("clearing-latch");
  PromptAnswer answer;
  fill_skill(env, in, "", answer, trace);
  trace.stage("wake");
  trace.stage("park-drain");

  if (!util::trim(in.prompt).empty()) {
    answer.fill(PromptSlot::Hint, hint_block(out_if_started(env.run_core(
                                      {.args = core::hint(in.sid), .stdin_text = in.prompt}))));
  }
  trace.stage("now-signal");

  emit_capped_plain(env, std::move(answer).joined(), spill_path(env, in.sid));
  trace.stage("emit");
  trace.stage("commit");
  trace.finish(env, EVENT_NAME, "");
}

// The wake directive a wake stub brings: the one parked for it, else the default; its record is
// retired once the answer is out.
std::optional<std::string> fill_wake(HookEnv& env, const std::string& id, std::string_view prompt,
                                     PromptAnswer& answer) {
  if (!stub::is_wake_stub(prompt)) return std::nullopt;
  std::string rel = wake_park_rel(id);
  const auto parked = env.read_state(rel);
  const std::string directive =
      parked && !util::is_blank(*parked) ? *parked : std::string(stub::DEFAULT_WAKE_DIRECTIVE);
  answer.fill(PromptSlot::Wake, tag_scan::WAKE_BLOCK.around(directive));
  return rel;
}

// The drained messages, or the note of a message stub whose body an earlier drain delivered.
void fill_parked(ParkDelivery& park, std::string_view prompt, PromptAnswer& answer) {
  if (!park.text.empty()) {
    answer.fill(PromptSlot::Parked, std::move(park.text));
  } else if (stub::is_msg_stub(prompt)) {
    answer.fill(PromptSlot::Parked, stub_note());
  }
}

// The update notice for a kiv-update frame among what this turn delivered. Only a park file's
// first frame is its delivery; what follows it is shown as suspect.
std::string update_notice(HookEnv& env, const ParkDelivery& park, std::string_view polled) {
  std::vector<std::string_view> scans;
  scans.reserve(park.files.size() + 1);
  for (const auto& file : park.files) scans.push_back(parked_first_frame(file));
  scans.push_back(polled);
  return update_check(env, scans);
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

  PromptAnswer answer;
  fill_skill(env, in, id, answer, trace);
  // The session's start told the agent it has no perch; a retry accepted at this prompt undoes it.
  answer.fill(PromptSlot::PerchRestored, restored);
  const std::optional<std::string> wake_park = fill_wake(env, id, prompt, answer);
  trace.stage("wake");

  ParkDelivery park = stage_park_delivery(env, id);
  fill_parked(park, prompt, answer);
  trace.stage("park-drain");

  mark_busy_with_user_input(env, id, sid, prompt);
  trace.stage("busy");
  const std::string polled =
      out_if_started(env.run_core({.args = core::poll(id, sid)})).value_or("");
  trace.stage("poll");
  if (!polled.empty()) answer.fill(PromptSlot::Polled, render_frames(polled));
  answer.fill(PromptSlot::Update, update_notice(env, park, polled));
  trace.stage("nudge");
  // Deliveries and the host's own prompts typed into a running turn stay inside it: only the
  // user's own words start a new one here. A stub that starts a turn of its own found the
  // budget fresh already, since the Stop before it reset it.
  if (user_text_of_prompt(prompt)) reset_nudge_budget(env, id, sid);
  answer.fill(PromptSlot::Reachability, reachability_notice(ReachabilityKind::General));

  if (!util::trim(prompt).empty()) {
    const bool own_words = user_text_of_prompt(prompt).has_value() && key.empty();
    answer.fill(PromptSlot::NowSignal,
                now_signal(env, id, sid, EVENT_NAME, own_words ? cap_turn_text(prompt) : "", ""));
  }
  trace.stage("now-signal");

  const bool emitted = emit_capped_plain(env, std::move(answer).joined(), spill_path(env, sid));
  trace.stage("emit");

  // Only a delivered context retires what it carried: the wake directive and the parked messages.
  if (emitted && wake_park) env.write_state(*wake_park, "");
  settle_park_delivery(env, park, emitted, "the delivery did not reach the context whole");
  trace.stage("commit");
  trace.finish(env, EVENT_NAME, id);
}

}  // namespace hook
