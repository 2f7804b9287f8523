/*
 * Checks the clearing latch kept as text under state/clearing/<endpoint>.latch: its record format
 * and parser, the pure verdict for a latch at a given phase and time, and the legs that check,
 * stop-mark and drop it through a RecordingEnv. The verdict table is what clearing_check acts on:
 * Off without a latch, On while it holds, and two stranded kinds that make the check drop the
 * record and log one line. Writes go through env.state, so a failed write leaves the record as it
 * was and is only logged.
 */
#include "hook/legs/latch.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace hook_legs_latch_test {

using hook::ClearingLatch;
using hook::ClearingPhase;
using hook::ClearingVerdict;
using testing_support::RecordingEnv;

const std::string LATCH = "state/clearing/tavo.latch";

TEST(Latch, RecordAndParse) {
  // A record is "v1", then the arm time in ms, then 1 or 0 for whether a Stop was seen.
  EXPECT_EQ(hook::latch_record(7, true), "v1 7 1");
  EXPECT_EQ(hook::latch_record(1700000000000, false), "v1 1700000000000 0");
  // Any third token other than 1 reads as not stopped. Surrounding whitespace and trailing tokens
  // are tolerated and a leading + is accepted. A missing field, a negative or non-numeric time,
  // another version or empty text each parse to nothing.
  const std::vector<std::pair<std::string, std::optional<ClearingLatch>>> rows = {
      {"v1 7 1", ClearingLatch{7, true}},
      {"v1 7 0", ClearingLatch{7, false}},
      {"v1 7 yes", ClearingLatch{7, false}},
      {"  v1 \t 7   1  extra tokens\n", ClearingLatch{7, true}},
      {"v1 +7 1", ClearingLatch{7, true}},
      {"v1 7", std::nullopt},
      {"v1 -7 1", std::nullopt},
      {"v1 x 1", std::nullopt},
      {"v2 1 0", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(hook::parse_latch(text), want) << text;
}

TEST(Latch, VerdictMatrix) {
  struct Row {
    std::optional<ClearingLatch> latch;
    hook::Millis now;
    ClearingPhase phase;
    ClearingVerdict want;
  };
  // Both latches were armed at ms 1000, so age is now minus 1000.
  const ClearingLatch fresh{1000, false}, stopped{1000, true};
  // Without a latch every phase is Off. A Prompt means a new turn under any latch, and so does a
  // PreTool after a recorded Stop. At 901000 the age is exactly 900000 and still holds; at 901001
  // it is stale, and staleness outranks the new-turn case. A now earlier than the arm time is not
  // treated as stale.
  const std::vector<Row> rows = {
      {std::nullopt, 6000, ClearingPhase::Prompt, ClearingVerdict::Off},
      {std::nullopt, 6000, ClearingPhase::PreTool, ClearingVerdict::Off},
      {std::nullopt, 6000, ClearingPhase::TurnEnd, ClearingVerdict::Off},
      {std::nullopt, 6000, ClearingPhase::IdlePrompt, ClearingVerdict::Off},
      {fresh, 6000, ClearingPhase::PreTool, ClearingVerdict::On},
      {fresh, 6000, ClearingPhase::TurnEnd, ClearingVerdict::On},
      {stopped, 6000, ClearingPhase::IdlePrompt, ClearingVerdict::On},
      {stopped, 6000, ClearingPhase::TurnEnd, ClearingVerdict::On},
      {fresh, 6000, ClearingPhase::Prompt, ClearingVerdict::StrandedNewTurn},
      {stopped, 6000, ClearingPhase::PreTool, ClearingVerdict::StrandedNewTurn},
      {fresh, 901000, ClearingPhase::TurnEnd, ClearingVerdict::On},  // exactly the limit
      {fresh, 901001, ClearingPhase::TurnEnd, ClearingVerdict::StrandedStale},
      {stopped, 901001, ClearingPhase::IdlePrompt, ClearingVerdict::StrandedStale},
      {fresh, 901001, ClearingPhase::Prompt, ClearingVerdict::StrandedStale},
      {fresh, 10, ClearingPhase::PreTool, ClearingVerdict::On},  // the clock went back
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::clearing_verdict(r.latch, r.now, r.phase), r.want)
        << "verdict " << static_cast<int>(r.want) << " at " << r.now;
  }
}

TEST(Latch, CheckDropsStrandedAndStaleLatchesWithOneLine) {
  struct Row {
    std::optional<std::string> record;
    hook::Millis now;
    ClearingPhase phase;
    std::string label;
    bool holds;
    std::optional<std::string> after;
    std::vector<std::string> logs;
  };
  // No record means no hold and no log. An unparsable record does not hold either, but it is left
  // in place. Stranded or stale latches are overwritten with empty text rather than erased, and
  // the log names the hook label passed in.
  const std::vector<Row> rows = {
      {std::nullopt, 6000, ClearingPhase::Prompt, "UserPromptSubmit", false, std::nullopt, {}},
      {"v1 1000 0", 6000, ClearingPhase::PreTool, "PreToolUse", true, "v1 1000 0", {}},
      {"garbage", 6000, ClearingPhase::PreTool, "PreToolUse", false, "garbage", {}},
      {"v1 1000 0",
       6000,
       ClearingPhase::Prompt,
       "UserPromptSubmit",
       false,
       "",
       {"claude-kiv hook: STRANDED clearing latch for tavo dropped at UserPromptSubmit — a new "
        "turn started with no SessionStart(clear), which PROVES the armed /clear never fired; "
        "inbound delivery resumes now (the endpoint would otherwise have stayed BUSY forever)"}},
      {"v1 1000 1",
       6000,
       ClearingPhase::PreTool,
       "PreToolUse",
       false,
       "",
       {"claude-kiv hook: STRANDED clearing latch for tavo dropped at PreToolUse — a new turn "
        "started with no SessionStart(clear), which PROVES the armed /clear never fired; inbound "
        "delivery resumes now (the endpoint would otherwise have stayed BUSY forever)"}},
      {"v1 1000 0",
       901001,
       ClearingPhase::TurnEnd,
       "Stop",
       false,
       "",
       {"claude-kiv hook: STALE clearing latch for tavo dropped at Stop — armed more than "
        "900000ms ago with no SessionStart(clear); treating the across-clear as lost and resuming "
        "inbound delivery"}},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    env.now = r.now;
    if (r.record) env.state[LATCH] = *r.record;
    EXPECT_EQ(hook::clearing_check(env, "tavo", r.phase, r.label), r.holds) << r.label;
    EXPECT_EQ(env.logs, r.logs);
    const auto it = env.state.find(LATCH);
    // Tells an erased key (nullopt) apart from one written empty.
    EXPECT_EQ(it == env.state.end() ? std::nullopt : std::optional(it->second), r.after);
  }
}

TEST(Latch, RecordStopWritesOnlyAHeldUnstoppedLatch) {
  // Only a parsed record that is not yet stopped is rewritten, with its flag set to 1. A stopped,
  // garbage or absent record gets no write.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> rows = {
      {"v1 1000 0", "v1 1000 1"},
      {"v1 1000 1", std::nullopt},
      {"garbage", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [record, written] : rows) {
    RecordingEnv env;
    if (record) env.state[LATCH] = *record;
    hook::latch_record_stop(env, "tavo");
    std::optional<std::string> wrote;
    for (const auto& c : env.effects) {
      // args[1] of a write_state effect is the text written.
      if (c.op == "write_state") wrote = c.args[1];
    }
    EXPECT_EQ(wrote, written) << record.value_or("(none)");
    EXPECT_TRUE(env.logs.empty());
  }
}

TEST(Latch, FailedWritesAreLogged) {
  RecordingEnv env;
  env.state[LATCH] = "v1 1000 0";
  // Every state write fails, so both legs must log and the record must stay at "v1 1000 0".
  env.writes_fail = true;
  hook::latch_record_stop(env, "tavo");
  hook::drop_clearing_latch(env, "tavo");
  EXPECT_EQ(env.logs,
            (std::vector<std::string>{
                "claude-kiv hook: could not record the Stop on tavo's clearing latch — the "
                "new-turn falsifier is blind for this window; the stamp backstop still heals it",
                "claude-kiv hook: clearing latch for tavo could not be CLEARED — inbound stays "
                "suppressed until the 900000ms backstop expires"}));
  EXPECT_EQ(env.state[LATCH], "v1 1000 0");
}

TEST(Latch, DropClearsAnyRecordAndIgnoresNone) {
  // Drop does not parse the record: even garbage is overwritten with empty text.
  for (const std::string record : {"v1 1000 1", "garbage"}) {
    RecordingEnv env;
    env.state[LATCH] = record;
    hook::drop_clearing_latch(env, "tavo");
    EXPECT_EQ(env.state[LATCH], "") << record;
  }
  RecordingEnv none;
  // With no record there is nothing to drop, so no key is created and nothing is logged.
  hook::drop_clearing_latch(none, "tavo");
  EXPECT_TRUE(none.state.empty());
  EXPECT_TRUE(none.logs.empty());
}

}  // namespace hook_legs_latch_test
