/*
 * Checks the table that maps hook event names to handlers: twelve names in a fixed order, each
 * with its own handler, all accepted by is_cc_hook_event. Names outside the table, including case
 * and whitespace variants, make dispatch do nothing, with no effects recorded and nothing
 * consulted.
 */
#include "hook/events/dispatch.h"

#include <gtest/gtest.h>

#include <set>

#include "hook/events/handlers.h"
#include "support/recording_env.h"

namespace hook_events_dispatch_test {

TEST(Dispatch, TableListsTheTwelveEventsInOrder) {
  const std::vector<std::string_view> names = {
      "SessionStart",       "UserPromptSubmit", "PreToolUse",   "Stop",
      "SessionEnd",         "SubagentStart",    "SubagentStop", "PostToolUse",
      "PostToolUseFailure", "Notification",     "StopFailure",  "PreCompact"};
  ASSERT_EQ(hook::CC_HOOK_EVENTS.size(), names.size());
  // Handler pointers are collected in a set, so a shared handler would make the set smaller than
  // the name list.
  std::set<hook::Handler> handlers;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(hook::CC_HOOK_EVENTS[i].name, names[i]);
    EXPECT_TRUE(hook::is_cc_hook_event(names[i]));
    handlers.insert(hook::CC_HOOK_EVENTS[i].handler);
  }
  EXPECT_EQ(handlers.size(), names.size()) << "each event has its own handler";
  EXPECT_EQ(hook::CC_HOOK_EVENTS[5].handler, &hook::on_subagent_start);
}

TEST(Dispatch, OtherNamesDoNothingAtAll) {
  // The names include a wrong-case variant, a leading space, an empty name and near-miss words:
  // only exact matches dispatch.
  for (const char* name : {"FutureEvent", "sessionstart", "", "digest", "digset", " Stop"}) {
    testing_support::RecordingEnv env;
    hook::dispatch(env, name, util::Json{{"session_id", "s"}});
    EXPECT_TRUE(env.effects.empty()) << name;
    EXPECT_TRUE(env.consulted.empty()) << name;
    EXPECT_FALSE(hook::is_cc_hook_event(name)) << name;
  }
}

}  // namespace hook_events_dispatch_test
