/*
 * Tests claude_code::isolation_flags: safe mode gives only --safe-mode, otherwise a --settings
 * pair whose JSON turns off all hooks.
 */
#include "claude_code/isolation.h"

#include <gtest/gtest.h>

#include "util/json.h"
#include "util/text.h"

namespace claude_code_isolation_test {

using Words = std::vector<std::string>;

TEST(IsolationFlags, SafeModeOrHooksOffSettings) {
  EXPECT_EQ(claude_code::isolation_flags(true), Words{"--safe-mode"});
  const Words off = claude_code::isolation_flags(false);
  ASSERT_EQ(off, (Words{"--settings", "{\"disableAllHooks\":true}"}));
  const auto settings = util::parse_json(off[1]);
  ASSERT_TRUE(settings && settings->is_object());
  EXPECT_EQ((*settings)["disableAllHooks"], true);
  // Neither form may mention --bare or CONFIG_DIR anywhere in its words.
  for (const bool safe : {true, false}) {
    const std::string joined = util::join(claude_code::isolation_flags(safe), " ");
    EXPECT_EQ(joined.find("--bare"), std::string::npos);
    EXPECT_EQ(joined.find("CONFIG_DIR"), std::string::npos);
  }
}

}  // namespace claude_code_isolation_test
