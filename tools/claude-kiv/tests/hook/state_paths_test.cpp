/*
 * Checks the helpers that turn a session or worker id into a relative path under state/, where
 * each helper picks its own folder and extension and every id is filtered first. The rows show
 * letters, digits, '.', '_' and '-' surviving, while '/', '\', ':' and the bytes of a non-ASCII
 * letter are dropped. They also show trailing ".sid" suffixes being stripped, repeated ones too,
 * before the helper's own extension is added.
 */
#include "hook/state_paths.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(StatePaths, IdsKeepOnlySafeCharacters) {
  using Fn = std::function<std::string(std::string_view)>;
  const std::vector<std::tuple<Fn, std::string, std::string>> rows = {
      {hook::sid_state_rel, "tavo", "state/session/tavo.sid"},
      {hook::sid_state_rel, "../evil", "state/session/..evil.sid"},
      {hook::sid_state_rel, "a/b\\c", "state/session/abc.sid"},
      {hook::sid_state_rel, "cc_1.x", "state/session/cc_1.x.sid"},
      {hook::sid_state_rel, "/\\:", "state/session/.sid"},
      {hook::sid_state_rel, "t\xc3\xa9o", "state/session/to.sid"},
      {hook::started_rel, "tavo", "state/session/tavo.started"},
      {hook::colored_rel, "tavo", "state/session/tavo.colored"},
      {hook::started_rel, "x.sid", "state/session/x.started"},
      {hook::colored_rel, "x.sid.sid", "state/session/x.colored"},
      {hook::wake_park_rel, "../evil", "state/wake/..evil.park"},
      {hook::nudge_rel, "tavo", "state/nudge/tavo.turn"},
      {hook::commune_seen_rel, "tavo", "state/commune-seen/tavo.stamp"},
      {hook::commune_armed_rel, "tavo", "state/commune-armed/tavo.hash"},
      {hook::worker_state_rel, "w7", "state/worker/w7.wid"},
      {hook::digest_cursor_rel, "tavo", "state/digest/tavo.pos"},
      {hook::clearing_latch_rel, "ball-b", "state/clearing/ball-b.latch"},
  };
  // An id made only of dropped characters still yields a path, the bare ".sid" name. The id is
  // streamed after each check so a failing row names its input.
  for (const auto& [fn, id, want] : rows) EXPECT_EQ(fn(id), want) << id;
  EXPECT_EQ(hook::LATE_HEAL_REL, "state/late-heal.sid");
}

}  // namespace
