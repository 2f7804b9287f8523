/*
 * Checks that each state-path helper maps an id to "state/<kind>/<id>.<suffix>", with its own
 * folder and suffix per helper. Lowercase letters, digits, '.', '_' and '-' are kept. Uppercase
 * letters, '/', '\', ':', spaces and non-ASCII bytes become '+' followed by two uppercase hex
 * digits; for example '/' (0x2F) becomes "+2F". The rows call the helpers through std::function,
 * so one table covers all of them.
 */
#include "hook/base/state_paths.h"

#include <gtest/gtest.h>

#include <functional>

namespace hook_base_state_paths_test {

// Safe ids keep the names their records always had; every other id gets a name of its own.
TEST(StatePaths, EachIdHasItsOwnRecords) {
  using Fn = std::function<std::string(std::string_view)>;
  // "aux" and "nul" have their first letter escaped while "abc" does not, so that escape follows
  // those reserved Windows device names and not lowercase letters. An empty id still yields a file
  // named only by its suffix. An id that already ends in another suffix, such as "x.sid", is kept
  // whole before the helper's own suffix.
  const std::vector<std::tuple<Fn, std::string, std::string>> rows = {
      {hook::sid_state_rel, "tavo", "state/session/tavo.sid"},
      {hook::sid_state_rel, "../evil", "state/session/..+2Fevil.sid"},
      {hook::sid_state_rel, "a/b\\c", "state/session/a+2Fb+5Cc.sid"},
      {hook::sid_state_rel, "abc", "state/session/abc.sid"},
      {hook::sid_state_rel, "a:b", "state/session/a+3Ab.sid"},
      {hook::sid_state_rel, "a b", "state/session/a+20b.sid"},
      {hook::sid_state_rel, "cc_1.x", "state/session/cc_1.x.sid"},
      {hook::sid_state_rel, "", "state/session/.sid"},
      {hook::sid_state_rel, "/\\:", "state/session/+2F+5C+3A.sid"},
      {hook::sid_state_rel, "aux", "state/session/+61ux.sid"},
      {hook::sid_state_rel, "Con.1", "state/session/+43on.1.sid"},
      {hook::sid_state_rel, "Tavo", "state/session/+54avo.sid"},
      {hook::nudge_rel, "TAVO", "state/nudge/+54+41+56+4F.turn"},
      {hook::sid_state_rel, "t\xc3\xa9o", "state/session/t+C3+A9o.sid"},
      {hook::started_rel, "tavo", "state/session/tavo.started"},
      {hook::colored_rel, "tavo", "state/session/tavo.colored"},
      {hook::started_rel, "x.sid", "state/session/x.sid.started"},
      {hook::started_rel, "x", "state/session/x.started"},
      {hook::colored_rel, "x.sid.sid", "state/session/x.sid.sid.colored"},
      {hook::wake_park_rel, "../evil", "state/wake/..+2Fevil.park"},
      {hook::nudge_rel, "tavo", "state/nudge/tavo.turn"},
      {hook::commune_seen_rel, "tavo", "state/commune-seen/tavo.stamp"},
      {hook::commune_armed_rel, "tavo", "state/commune-armed/tavo.hash"},
      {hook::worker_state_rel, "w7", "state/worker/w7.wid"},
      {hook::worker_state_rel, "a/b", "state/worker/a+2Fb.wid"},
      {hook::worker_state_rel, "ab", "state/worker/ab.wid"},
      {hook::digest_cursor_rel, "tavo", "state/digest/tavo.pos"},
      {hook::digest_cursor_rel, "a/b", "state/digest/a+2Fb.pos"},
      {hook::digest_cursor_rel, "nul", "state/digest/+6Eul.pos"},
      {hook::clearing_latch_rel, "ball-b", "state/clearing/ball-b.latch"},
  };
  // The id is streamed with each failure so the broken row can be found.
  for (const auto& [fn, id, want] : rows) EXPECT_EQ(fn(id), want) << id;
  // The late-heal record has one fixed path and takes no id.
  EXPECT_EQ(hook::LATE_HEAL_REL, "state/late-heal.sid");
}

}  // namespace hook_base_state_paths_test
