/*
 * Checks the wake legs of the hook against a recording environment: the arm and fire JSON
 * payloads, and the ordered effects of arm_wake. Arming writes a content-hash guard, parks the
 * directive, writes a clearing latch stamped with the clock, then self-sends the arm payload to
 * the core. The hash makes a repeat of the same commune a logged no-op. The tests also trace the
 * fallbacks when state writes fail, and the rollback when the self-send is refused or cannot
 * start.
 */
#include "hook/legs/wake.h"

#include <gtest/gtest.h>

#include "hook/legs/wake_marker.h"
#include "support/recording_env.h"
#include "util/text.h"

namespace hook_legs_wake_test {

using testing_support::CoreAnswer;
using testing_support::RecordingEnv;

TEST(Wake, Payloads) {
  // An empty directive leaves the directive key out entirely rather than sending an empty string.
  EXPECT_EQ(hook::wake_arm_payload(""), R"({"wake_arm":"v1"})");
  EXPECT_EQ(hook::wake_arm_payload("Resume now"), R"({"wake_arm":"v1","directive":"Resume now"})");
  // The quote and newline in the directive come out JSON-escaped; the raw string shows them as \"
  // and \n, exactly as they are sent.
  EXPECT_EQ(hook::wake_arm_payload("a\"b\nc"), R"({"wake_arm":"v1","directive":"a\"b\nc"})");
  EXPECT_EQ(hook::wake_fire_payload(), R"({"wake_fire":"v1"})");
  // Eighteen bytes is the exact length of {"wake_fire":"v1"}, so the fire payload carries no
  // trailing newline or extra field.
  EXPECT_EQ(hook::wake_fire_payload().size(), 18u);
}

// The effects of arming, in order: state writes, core runs (argv | stdin) and log lines.
std::vector<std::string> effects(const RecordingEnv& env) {
  std::vector<std::string> out;
  // Any other op the environment records is dropped, so the expectations see only these three
  // kinds of effect.
  for (const auto& e : env.effects) {
    if (e.op == "write_state") out.push_back("write " + e.args[0] + "=" + e.args[1]);
    if (e.op == "log") out.push_back("log " + e.args[0]);
    if (e.op == "run") {
      // A run with no stdin shows "-" after the bar, as the idle-mark run does in the failed-write
      // test.
      out.push_back("run " + util::join(e.args, " ") + " | " + e.run.stdin_text.value_or("-"));
    }
  }
  return out;
}

// The loop-guard hash record for tavo: the first write of every arm, and cleared again when the
// self-send is refused.
const std::string HASH_REL = "state/commune-armed/tavo.hash";
// The start of the self-send run line; the payload and --force-native follow it.
const std::string SEND = "run send --from tavo tavo --json-payload ";

TEST(Wake, ArmParksLatchesAndSendsOnce) {
  struct Row {
    std::string commune;
    std::string parked;
    std::string payload;
  };
  // The first row holds a directive between two !!wake!! marks, which is parked and carried in the
  // payload. The second has a single mark, so the default directive is parked and the payload has
  // no directive key.
  const std::vector<Row> rows = {
      {"delta !!wake!! go now !!wake!!", "go now", R"({"wake_arm":"v1","directive":"go now"})"},
      {"delta ... !!wake!!", "Proceed with next steps", R"({"wake_arm":"v1"})"},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    // A fixed clock gives the latch a known millisecond stamp, written between the version v1 and
    // a trailing 0.
    env.now = 1700000000123;
    hook::arm_wake(env, "tavo", "s1", r.commune);
    // The expected guard value comes from the same hash function, so the test pins the order of
    // effects rather than the hash text.
    const std::string hash = hook::content_hash_hex(r.commune);
    EXPECT_EQ(effects(env), (std::vector<std::string>{
                                "write " + HASH_REL + "=" + hash,
                                "write state/wake/tavo.park=" + r.parked,
                                "write state/clearing/tavo.latch=v1 1700000000123 0",
                                SEND + r.payload + " --force-native | wake requested",
                            }));
    // The same commune again, even re-wrapped in blanks, is held by the loop guard.
    env.effects.clear();
    // Surrounding newlines and spaces do not get past the guard: the wrapped commune counts as the
    // same one.
    hook::arm_wake(env, "tavo", "s1", "\n  " + r.commune + "  \n");
    EXPECT_EQ(effects(env),
              (std::vector<std::string>{
                  "log claude-kiv hook: LOOP GUARD for tavo — this commune's authored content "
                  "already armed a boundary; NOT re-arming (an undeleted or echo-rewritten drop "
                  "re-examined under a churned stamp, or a resume re-presenting the same "
                  "commune). A genuinely new across-commune differs and still fires"}));
    // A changed commune arms again.
    env.effects.clear();
    hook::arm_wake(env, "tavo", "s1", r.commune + " changed");
    // Four effects again: hash, park, latch and send.
    EXPECT_EQ(effects(env).size(), 4u);
  }
}

TEST(Wake, FailedWritesFallBackToTheIdleMark) {
  RecordingEnv env;
  // Every state write reports failure, yet arm_wake still goes on to send.
  env.writes_fail = true;
  hook::arm_wake(env, "tavo", "s1", "x !!wake!! go !!wake!!");
  const auto e = effects(env);
  // Seven effects: hash write, park write, park failure log, latch write, latch failure log,
  // idle-mark run and send.
  ASSERT_EQ(e.size(), 7u);
  EXPECT_EQ(e[2],
            "log wake-arm: wake park write FAILED for tavo — stub turn will wake with the default "
            "directive");
  EXPECT_EQ(e[4],
            "log claude-kiv hook: clearing latch write FAILED for tavo — falling back to the "
            "pre-latch idle mark; the across-clear window stays NOISY for this commune (inbound "
            "may be delivered to a session that is about to clear)");
  // The fallback idle mark carries the session id given to arm_wake and has no stdin.
  EXPECT_EQ(e[5], "run api --adapter claude-kiv state idle tavo --session-id s1 | -");
  EXPECT_EQ(e[6],
            SEND + R"({"wake_arm":"v1","directive":"go"})" + " --force-native | wake requested");
}

TEST(Wake, ARefusedSelfSendReleasesTheLatchTheGuardAndTheDirective) {
  for (const bool starts : {true, false}) {
    RecordingEnv env;
    // The send is scripted to fail with this stderr and exit 2. When starts is false the process
    // never starts, and the log gives the PATH reason instead of the stderr.
    env.answers.push_back({{"send"}, "", "AUTH_REFUSED: no perch", 2, starts});
    const std::string commune = "x !!wake!! go !!wake!!";
    hook::arm_wake(env, "tavo", "s1", commune);
    const std::string why = starts ? "AUTH_REFUSED: no perch" : "cannot find kiv on PATH";
    const auto e = effects(env);
    // Eight effects: the four of a normal arm, the refusal log, then three clearing writes in the
    // order latch, guard hash, park.
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[4], "log claude-kiv hook: wake_arm self-send REFUSED for tavo: " + why +
                        " — no /clear will come, so the clearing latch and the parked wake "
                        "directive are dropped and this commune may arm again");
    // Writing an empty value clears a record; read_state then reports it absent, as the park check
    // below shows.
    EXPECT_EQ(e[5], "write state/clearing/tavo.latch=");
    EXPECT_EQ(e[6], "write " + HASH_REL + "=");
    // A later wake stub finds no directive of a boundary that was never armed.
    EXPECT_EQ(e[7], "write state/wake/tavo.park=");
    EXPECT_FALSE(env.read_state("state/wake/tavo.park"));
    // The next examination of the same commune arms again.
    env.answers.clear();
    env.effects.clear();
    // With the guard hash cleared, the same commune passes the loop guard and yields the full four
    // effects.
    hook::arm_wake(env, "tavo", "s1", commune);
    EXPECT_EQ(effects(env).size(), 4u);
  }
}

}  // namespace hook_legs_wake_test
