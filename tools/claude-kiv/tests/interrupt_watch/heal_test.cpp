/*
 * Tests the interrupt watcher's healing logic. parse_digest_view reduces a digest's JSON turns to
 * four facts: whether the latest turn is active, whether the window holds an interrupt, whether it
 * holds a session limit, and the reset clock. heal_decision turns those facts, the stored latch
 * and a hold flag into whether to heal now and which latch to keep. limit_hold_deadline gives the
 * moment one minute after a banner's reset, so that a stuck window heals once and re-arms only
 * when real work appears.
 */
#include "interrupt_watch/heal.h"

#include <gtest/gtest.h>

#include <string>

#include "hook/base/state_paths.h"

namespace interrupt_watch_heal_test {

using interrupt_watch::DigestView;
using interrupt_watch::heal_decision;
using interrupt_watch::HealDecision;
using interrupt_watch::parse_digest_view;

// A banner entry as the digest stores it: an Agent entry whose text carries the 7:50pm reset,
// which is 1190 minutes.
const std::string BANNER_750 =
    R"j({"Agent":{"text":"You've hit your session limit · resets 7:50pm (America/Los_Angeles)","ts":"t"}})j";

// Wraps comma-joined turn objects into the digest's top-level form.
std::string view_of(const std::string& turns) { return R"({"turns":[)" + turns + "]}"; }

TEST(Heal, ViewsAreReducedToTheirFacts) {
  const struct {
    const char* what;
    std::string text;
    bool active, interrupt, limit;
    std::optional<std::uint32_t> reset;
  } rows[] = {
      {"a status line after the view",
       view_of(R"({"input":"[Request interrupted by user]","entries":[]})") +
           "\nDIGEST:tavo version=6\n",
       false, true, false, std::nullopt},
      {"work after the interrupt",
       view_of(R"({"input":"[Request interrupted by user]"},)"
               R"({"input":"<msg/>","entries":[{"ToolSprint":[]},{"Agent":{"text":"done"}}]})"),
       true, true, false, std::nullopt},
      {"marker older than the latest turn",
       view_of(R"({"input":"[Request interrupted by user]"},{"input":"n1","entries":[]},)"
               R"({"input":"n2"})"),
       false, true, false, std::nullopt},
      {"text before an interrupt for tool use",
       view_of(R"({"input":"[Request interrupted by user for tool use]",)"
               R"("entries":[{"Agent":{"text":"working"}}]})"),
       false, true, false, std::nullopt},
      {"marker with only an echo mirror",
       view_of(R"({"input":"  [Request interrupted by user]","entries":[{"Context":{}}]})"), false,
       true, false, std::nullopt},
      {"work then the banner in one turn",
       view_of(R"({"input":"go","entries":[{"Agent":{"text":"Starting batch 3"}},)"
               R"({"ToolSprint":{}},)" +
               BANNER_750 + "]}"),
       false, false, true, 1190},
      {"banner then parked messages",
       view_of(R"({"input":"go","entries":[)" + BANNER_750 +
               R"(]},{"input":"m1","entries":[{"Context":{}}]},{"input":"m2"})"),
       false, false, true, 1190},
      {"banner then real work",
       view_of(R"({"input":"go","entries":[)" + BANNER_750 +
               R"(]},{"input":"m1","entries":[{"Agent":{"text":"on it"}}]})"),
       true, false, true, 1190},
      {"the newest of two banners",
       view_of(R"({"input":"a","entries":[)" + BANNER_750 +
               R"j(]},{"input":"b","entries":[{"Agent":{"text":"You've hit your session limit )j"
               R"j(· resets 9:15pm (X)"}}]},{"input":"c"})j"),
       false, false, true, 1275},
      {"an unreadable newest clock is not replaced by an older one",
       view_of(
           R"({"input":"a","entries":[)" + BANNER_750 +
           R"(]},{"input":"b","entries":[{"Agent":{"text":"You've hit your session limit"}}]})"),
       false, false, true, std::nullopt},
  };
  // An Agent entry in a turn after the marker or banner makes the latest turn active. Context
  // entries, empty turns, the marker turn's own text and work earlier in the banner's own turn do
  // not. A status line after the JSON is tolerated. The reset comes from the newest banner alone:
  // 9:15pm gives 21*60+15 = 1275, and an unreadable clock there yields none rather than the older
  // 1190.
  for (const auto& row : rows) {
    const auto v = parse_digest_view(row.text);
    ASSERT_TRUE(v) << row.what;
    EXPECT_EQ(v->latest_turn_active, row.active) << row.what;
    EXPECT_EQ(v->window_has_interrupt, row.interrupt) << row.what;
    EXPECT_EQ(v->window_has_session_limit, row.limit) << row.what;
    EXPECT_EQ(v->reset_minutes, row.reset) << row.what;
  }
  // No view comes from text that is not a JSON object with a non-empty turns array.
  for (const char* text :
       {"not json", R"({"turns":[]})", R"({"other":1})", "", "[1]", R"({"turns":{"a":1}})"}) {
    EXPECT_FALSE(parse_digest_view(text)) << text;
  }
}

TEST(Heal, InterruptMarkers) {
  // A marker may be preceded by blanks but must start the input; quoting it after other words does
  // not count.
  for (const char* yes :
       {"[Request interrupted by user]", "[Request interrupted by user for tool use]",
        "  [Request interrupted by user]"}) {
    EXPECT_TRUE(interrupt_watch::is_interrupt_marker(yes)) << yes;
  }
  for (const char* no : {"", "do the thing", "please explain [Request interrupted by user]"}) {
    EXPECT_FALSE(interrupt_watch::is_interrupt_marker(no)) << no;
  }
}

TEST(Heal, DecisionTable) {
  const DigestView active{std::nullopt, true, true, false};
  const DigestView calm{std::nullopt, false, false, false};
  const DigestView stuck{std::nullopt, false, true, false};
  const struct {
    const char* what;
    std::optional<DigestView> view;
    bool healed, hold;
    HealDecision want;
  } rows[] = {
      {"no view keeps the latch", std::nullopt, true, false, {false, true}},
      {"no view keeps an open latch", std::nullopt, false, true, {false, false}},
      {"active re-arms", active, true, false, {false, false}},
      {"nothing stuck re-arms", calm, true, false, {false, false}},
      {"held keeps the latch", stuck, true, true, {false, true}},
      {"held, not yet healed", stuck, false, true, {false, false}},
      {"stuck heals once", stuck, false, false, {true, true}},
      {"already healed", stuck, true, false, {false, true}},
  };
  // Each want is the pair of heal-now and latch-to-store. With no view, or while held, the latch
  // passes through unchanged. An active or calm view re-opens it. A stuck view heals only when the
  // latch is open and no hold is on, and then closes the latch.
  for (const auto& row : rows) {
    EXPECT_EQ(heal_decision(row.view, row.healed, row.hold), row.want) << row.what;
  }
}

TEST(Heal, BannerOnlyWindowHealsOnceAndRealWorkRearms) {
  const auto only_banner =
      parse_digest_view(view_of(R"({"input":"go","entries":[)" + BANNER_750 + "]}"));
  ASSERT_TRUE(only_banner);
  EXPECT_FALSE(only_banner->window_has_interrupt);
  // A banner alone counts as stuck even with no interrupt marker, so it heals once and the closed
  // latch stops a second heal.
  EXPECT_EQ(heal_decision(only_banner, false, false), (HealDecision{true, true}));
  EXPECT_EQ(heal_decision(only_banner, true, false), (HealDecision{false, true}));
  const auto worked =
      parse_digest_view(view_of(R"({"input":"go","entries":[)" + BANNER_750 +
                                R"(]},{"input":"m","entries":[{"Agent":{"text":"back"}}]})"));
  // An Agent entry in a later turn makes the view active, which re-opens the latch.
  EXPECT_EQ(heal_decision(worked, true, false), (HealDecision{false, false}));
}

TEST(Heal, BannerHoldsUntilAMinuteAfterTheReset) {
  const auto view = parse_digest_view(view_of(R"({"input":"go","entries":[)" + BANNER_750 + "]}"));
  const std::int64_t pdt = -25200;
  const std::int64_t five_pm = 1785283200;   // 17:00 local on the day of the banner
  const std::int64_t deadline = 1785293460;  // 19:51 local
  // 17:00 local with a 7:50pm reset gives 19:51 local, which is 10260 s later: 1785283200 + 10260
  // = 1785293460.
  EXPECT_EQ(interrupt_watch::limit_hold_deadline(view, five_pm, pdt), deadline);
  EXPECT_EQ(heal_decision(view, false, true), (HealDecision{false, false}));
  EXPECT_EQ(heal_decision(view, true, true), (HealDecision{false, true}));
  // Ten seconds past the deadline there is no hold, and without a hold the stuck banner heals.
  EXPECT_EQ(interrupt_watch::limit_hold_deadline(view, deadline + 10, pdt), std::nullopt);
  EXPECT_EQ(heal_decision(view, false, false), (HealDecision{true, true}));
  // Without a known offset, a view, or a banner in the window, there is no deadline to hold to.
  EXPECT_EQ(interrupt_watch::limit_hold_deadline(view, five_pm, std::nullopt), std::nullopt);
  EXPECT_EQ(interrupt_watch::limit_hold_deadline(std::nullopt, five_pm, pdt), std::nullopt);
  const auto interrupted =
      parse_digest_view(view_of(R"({"input":"[Request interrupted by user]"})"));
  EXPECT_EQ(interrupt_watch::limit_hold_deadline(interrupted, five_pm, pdt), std::nullopt);
}

TEST(Heal, SidCarrierPath) {
  // Characters outside the plain set are kept as '+' followed by two hex digits of their byte,
  // rather than dropped as sid_state_rel does, so "cc n (p/)" keeps its space, brackets and slash.
  // A plain id gives the same path either way.
  EXPECT_EQ(interrupt_watch::sid_carrier_path("tavo"), "state/session/tavo.sid");
  EXPECT_EQ(interrupt_watch::sid_carrier_path("cc n (p/)"),
            "state/session/cc+20n+20+28p+2F+29.sid");
  EXPECT_EQ(interrupt_watch::sid_carrier_path("aux"), hook::sid_state_rel("aux"));
}

}  // namespace interrupt_watch_heal_test
