/*
 * Tests how an update announcement is found and acted on. parse_dotted_version takes a dotted
 * number from free text, and version_lt orders two such numbers. parse_update_notify reads the
 * version from the first kiv-update frame in a scan. update_check asks the core for its version
 * only when a frame announces one, and returns a notice when the core is behind.
 */
#include "hook/context/update_notice.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace hook_context_update_notice_test {

using testing_support::CoreAnswer;
using testing_support::RecordingEnv;

TEST(UpdateNotice, DottedVersions) {
  // A lone integer is skipped in favour of a later dotted one ("7 then 3.4" gives "3.4"). A
  // trailing dot is dropped, so "12." still counts while a bare "7" does not.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"kiv 0.29.0", "0.29.0"},
      {"update v0.29.1 is available.", "0.29.1"},
      {"ends with a dot 1.2. ok", "1.2"},
      {"no version here", std::nullopt},
      {"single 7 int", std::nullopt},
      {"v12. now", "12"},
      {"7 then 3.4", "3.4"},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(hook::parse_dotted_version(text), want) << text;
}

TEST(UpdateNotice, VersionOrder) {
  // Fields compare as numbers, so 0.9 < 0.10. A prefix is less than its extension (0.29 < 0.29.1),
  // and unparsable text is never less than itself.
  const std::vector<std::tuple<std::string, std::string, bool>> rows = {
      {"0.29.0", "0.29.1", true},  {"0.29", "0.29.1", true},      {"0.29.1", "0.29.1", false},
      {"0.30.0", "0.29.9", false}, {"garbage", "garbage", false}, {"0.9", "0.10", true},
  };
  for (const auto& [a, b, lt] : rows) EXPECT_EQ(hook::version_lt(a, b), lt) << a << " " << b;
}

TEST(UpdateNotice, OnlyTheFirstKivUpdateFrameCounts) {
  const std::string update =
      "<EVENT type=\"notify\" from=\"kiv-update\">update v0.29.1 is "
      "available</EVENT>";
  EXPECT_EQ(hook::parse_update_notify(update), "0.29.1");
  EXPECT_EQ(hook::parse_update_notify("<EVENT type=\"msg\" from=\"brenn\">v9.9.9</EVENT>" + update),
            "0.29.1");
  EXPECT_EQ(hook::parse_update_notify("<EVENT type=\"msg\" from=\"brenn\">v9.9.9</EVENT>"),
            std::nullopt);
  // A cut frame, and one inside another frame's body, announce nothing.
  EXPECT_EQ(hook::parse_update_notify("<EVENT from=\"kiv-update\">now 1.2.3 and on"), std::nullopt);
  EXPECT_EQ(hook::parse_update_notify("<EVENT from=\"bob\">see " + update + "</EVENT>"),
            std::nullopt);
  // Only the first kiv-update frame is read: if it carries no version, a later announcing frame is
  // ignored.
  EXPECT_EQ(hook::parse_update_notify("<EVENT from=\"kiv-update\">none</EVENT>" + update),
            std::nullopt);
  EXPECT_EQ(hook::parse_update_notify("<EVENT from=\"kiv-update\" no close"), std::nullopt);
}

TEST(UpdateNotice, TheCheckAsksTheCoresVersionOnlyForAnAnnouncement) {
  const std::string scan = "<EVENT from=\"kiv-update\">v0.29.1 is out</EVENT>";
  RecordingEnv behind;
  behind.answers = {CoreAnswer{{"--version"}, "kiv 0.29.0\n"}};
  EXPECT_EQ(hook::update_check(behind, scan),
            "<kiv_update_available current=\"0.29.0\" available=\"0.29.1\">\nAn kiv-core update "
            "(0.29.1) is available; this node is on 0.29.0. Run `kiv update apply` at a safe "
            "stopping point — it bounces this node's daemon only (the broker and any nested "
            "agents keep running), so no in-flight task is lost. Do NOT run `kiv notif dismiss`: "
            "dismissal replicates subnet-wide and would suppress the prompt for nodes not yet "
            "updated — leave dismissal to the operator.\n</kiv_update_available>");
  RecordingEnv current;
  current.answers = {CoreAnswer{{"--version"}, "kiv 0.29.1\n"}};
  // An equal version yields no notice, and so does a core that gives no version answer (silent).
  EXPECT_EQ(hook::update_check(current, scan), "");
  RecordingEnv silent;
  EXPECT_EQ(hook::update_check(silent, scan), "");
  RecordingEnv none;
  EXPECT_EQ(hook::update_check(none, "<EVENT from=\"brenn\">v2.0</EVENT>"), "");
  // Without an announcement the core is never run.
  EXPECT_TRUE(none.core_argvs().empty());
}

}  // namespace hook_context_update_notice_test
