/*
 * Stores the clearing latch as a per-endpoint state record of the form "v1 {armed_ms} {0|1}" and
 * parses it back. It combines the latch, the clock and the hook phase into a verdict. Hooks call
 * clearing_check, which reads the record, asks clearing_verdict, and drops a stranded or stale
 * latch before reporting the window closed. latch_record_stop rewrites the record with the stop
 * flag set, so a later PreTool call can prove that a new turn began.
 */
#include "hook/legs/latch.h"

#include <array>

#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "util/text.h"

namespace hook {

namespace {

// The record's first three white-space separated tokens; fewer leave the rest empty.
std::array<std::string_view, 3> first_tokens(std::string_view text) {
  // Each token starts as an empty view, so missing tokens stay empty. For example, "v1 5" gives
  // "v1", "5" and "", and parse_latch rejects it because the third token is empty.
  std::array<std::string_view, 3> tokens;
  std::size_t i = 0;
  for (auto& token : tokens) {
    while (i < text.size() && util::is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !util::is_ascii_space(text[i])) ++i;
    token = text.substr(start, i - start);
  }
  return tokens;
}

std::optional<ClearingLatch> read_latch(HookEnv& env, std::string_view id) {
  const auto record = env.read_state(clearing_latch_rel(id));
  if (!record) return std::nullopt;
  return parse_latch(*record);
}

}  // namespace

std::string latch_record(Millis armed_ms, bool stop_seen) {
  return "v1 " + std::to_string(armed_ms) + (stop_seen ? " 1" : " 0");
}

std::optional<ClearingLatch> parse_latch(std::string_view text) {
  const auto [tag, armed, stop] = first_tokens(util::trim(text));
  if (tag != "v1" || stop.empty()) return std::nullopt;
  std::string_view digits = armed;
  // One leading plus sign is stripped before the digits are parsed, so "v1 +42 0" reads as armed
  // at 42.
  if (util::starts_with(digits, "+")) digits.remove_prefix(1);
  const auto armed_ms = util::parse_u64(digits);
  if (!armed_ms) return std::nullopt;
  // Any third token other than "1", including "0" or junk, reads as no Stop seen.
  return ClearingLatch{*armed_ms, stop == "1"};
}

ClearingVerdict clearing_verdict(const std::optional<ClearingLatch>& latch, Millis now,
                                 ClearingPhase phase) {
  if (!latch) return ClearingVerdict::Off;
  // A clock that went back counts as no time elapsed.
  const Millis elapsed = now > latch->armed_ms ? now - latch->armed_ms : 0;
  // Age is tested before the phase, so it wins in every phase. For example, armed at 1000 and now
  // at 901001 gives an elapsed 900001, which is over 900000, so the verdict is StrandedStale even
  // at TurnEnd.
  if (elapsed > CLEARING_STALE_MS) return ClearingVerdict::StrandedStale;
  switch (phase) {
    case ClearingPhase::Prompt:
      return ClearingVerdict::StrandedNewTurn;
    case ClearingPhase::PreTool:
      // Inside the window, a tool call after a recorded Stop must belong to a new turn, which
      // proves the armed /clear never fired.
      return latch->stop_seen ? ClearingVerdict::StrandedNewTurn : ClearingVerdict::On;
    case ClearingPhase::TurnEnd:
    case ClearingPhase::IdlePrompt:
      return ClearingVerdict::On;
  }
  // Reached only when phase holds a value outside its four enumerators.
  return ClearingVerdict::On;
}

bool clearing_check(HookEnv& env, std::string_view id, ClearingPhase phase,
                    std::string_view label) {
  const auto latch = read_latch(env, id);
  const Millis now = env.now_ms();
  const std::string who(id);
  switch (clearing_verdict(latch, now, phase)) {
    case ClearingVerdict::Off:
      return false;
    case ClearingVerdict::On:
      return true;
    case ClearingVerdict::StrandedNewTurn:
      log_hook(env, "STRANDED clearing latch for " + who + " dropped at " + std::string(label) +
                        " — a new turn started with no SessionStart(clear), which PROVES the armed "
                        "/clear never fired; inbound delivery resumes now (the endpoint would "
                        "otherwise have stayed BUSY forever)");
      break;
    case ClearingVerdict::StrandedStale:
      log_hook(env, "STALE clearing latch for " + who + " dropped at " + std::string(label) +
                        " — armed more than " + std::to_string(CLEARING_STALE_MS) +
                        "ms ago with no SessionStart(clear); treating the across-clear as lost and "
                        "resuming inbound delivery");
      break;
  }
  // Both stranded verdicts end here. The latch is dropped, and the caller is told the window is
  // closed.
  drop_clearing_latch(env, id);
  return false;
}

void latch_record_stop(HookEnv& env, std::string_view id) {
  const auto latch = read_latch(env, id);
  if (!latch || latch->stop_seen) return;
  if (!env.write_state(clearing_latch_rel(id), latch_record(latch->armed_ms, true))) {
    log_hook(env, "could not record the Stop on " + std::string(id) +
                      "'s clearing latch — the new-turn falsifier is blind for this window; the "
                      "stamp backstop still heals it");
  }
}

void drop_clearing_latch(HookEnv& env, std::string_view id) {
  const std::string rel = clearing_latch_rel(id);
  // With no record there is nothing to drop, so no empty record is created.
  if (!env.read_state(rel)) return;
  // Dropping writes an empty record instead of removing the file. An empty record fails
  // parse_latch because its tag is not "v1", so it reads as Off.
  if (!env.write_state(rel, "")) {
    log_hook(env, "clearing latch for " + std::string(id) +
                      " could not be CLEARED — inbound stays suppressed until the " +
                      std::to_string(CLEARING_STALE_MS) + "ms backstop expires");
  }
}

}  // namespace hook
