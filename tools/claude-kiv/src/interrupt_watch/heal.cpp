/*
 * Reads the core's digest of a session's turns into a DigestView and decides from it whether to
 * heal the session. parse_digest_view runs the per-turn predicates over every turn.
 * limit_hold_deadline turns the newest banner's reset clock into a hold time through
 * limit_deadline. heal_decision combines the view, the caller's latch and that hold into a
 * HealDecision. The latch lives with the caller: each decision returns the value to pass in on the
 * next poll.
 */
#include "interrupt_watch/heal.h"

#include "claude_code/session_limit.h"
#include "interrupt_watch/deadline.h"
#include "util/text.h"

namespace interrupt_watch {

namespace {

// A turn that is not an object, or whose "entries" is missing or not an array, gives null, which
// callers treat as no entries.
const util::Json* entries_of(const util::Json& turn) {
  if (!turn.is_object()) return nullptr;
  const auto it = turn.find("entries");
  return it != turn.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

bool is_interrupt_marker(std::string_view text) {
  // Leading white space is ignored and the marker is matched as a prefix, so whatever follows it
  // may vary.
  return util::starts_with(util::trim_start(text), INTERRUPT_MARKER);
}

bool turn_input_is_marker(const util::Json& turn) {
  if (!turn.is_object()) return false;
  const auto it = turn.find("input");
  return it != turn.end() && it->is_string() &&
         is_interrupt_marker(it->get_ref<const std::string&>());
}

std::optional<std::string> turn_limit_banner(const util::Json& turn) {
  const util::Json* entries = entries_of(turn);
  if (entries == nullptr) return std::nullopt;
  // Only entries shaped {"Agent": {"text": string}} are read; the first text the session-limit
  // test accepts is returned, so a turn holding several banners gives its earliest.
  for (const auto& entry : *entries) {
    if (!entry.is_object()) continue;
    const auto agent = entry.find("Agent");
    if (agent == entry.end() || !agent->is_object()) continue;
    const auto text = agent->find("text");
    if (text == agent->end() || !text->is_string()) continue;
    const auto& s = text->get_ref<const std::string&>();
    if (claude_code::is_session_limit_text(s)) return s;
  }
  return std::nullopt;
}

bool turn_is_limit_turn(const util::Json& turn) { return turn_limit_banner(turn).has_value(); }

bool turn_has_agent_activity(const util::Json& turn) {
  const util::Json* entries = entries_of(turn);
  if (entries == nullptr) return false;
  for (const auto& entry : *entries) {
    // An Agent or ToolSprint key counts whatever its value holds.
    if (entry.is_object() && (entry.contains("Agent") || entry.contains("ToolSprint"))) return true;
  }
  return false;
}

std::optional<DigestView> parse_digest_view(std::string_view text) {
  const auto doc = util::parse_first_json(util::trim_start(text));
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto turns = doc->find("turns");
  if (turns == doc->end() || !turns->is_array() || turns->empty()) return std::nullopt;

  DigestView view;
  const util::Json& latest = turns->back();
  // The latest turn is active only when it shows agent work and is neither an interrupt marker nor
  // a limit turn.
  view.latest_turn_active = !turn_input_is_marker(latest) && !turn_is_limit_turn(latest) &&
                            turn_has_agent_activity(latest);
  // Both window flags cover every turn, not just the latest.
  for (const auto& turn : *turns) {
    view.window_has_interrupt = view.window_has_interrupt || turn_input_is_marker(turn);
    view.window_has_session_limit = view.window_has_session_limit || turn_is_limit_turn(turn);
  }
  // Only the newest banner counts: an older reset clock says nothing about the current limit.
  for (auto it = turns->rbegin(); it != turns->rend(); ++it) {
    if (const auto banner = turn_limit_banner(*it)) {
      // An unreadable newest banner leaves reset_minutes empty; no older banner is tried instead.
      view.reset_minutes = reset_wall_minutes(*banner);
      break;
    }
  }
  return view;
}

std::optional<std::int64_t> limit_hold_deadline(const std::optional<DigestView>& view,
                                                std::int64_t now,
                                                std::optional<std::int64_t> utc_offset) {
  // A hold applies only while the latest turn is idle and some turn in the window carries a limit
  // banner.
  if (!view || view->latest_turn_active || !view->window_has_session_limit) return std::nullopt;
  if (!view->reset_minutes || !utc_offset) return std::nullopt;
  const auto d = limit_deadline(*view->reset_minutes, now, *utc_offset);
  if (!d || now >= *d) return std::nullopt;
  return d;
}

HealDecision heal_decision(const std::optional<DigestView>& view, bool healed, bool hold) {
  // With no view the latch is kept, so an unreadable digest neither heals nor re-arms healing.
  if (!view) return {false, healed};
  // An active session re-arms the latch (false), so its next stuck window heals again.
  if (view->latest_turn_active) return {false, false};
  if (!view->window_has_interrupt && !view->window_has_session_limit) return {false, false};
  // While a banner holds the session busy, healing waits and the latch is kept.
  if (hold) return {false, healed};
  // Heals once per stuck window: heal is true only when not already healed, and the latch is set
  // either way.
  return {!healed, true};
}

std::string sid_carrier_path(std::string_view id) {
  // The id passes through safe_name_part so that it lands as one file name under state/session.
  return "state/session/" + util::safe_name_part(id) + ".sid";
}

}  // namespace interrupt_watch
