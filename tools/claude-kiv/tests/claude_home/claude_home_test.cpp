/*
 * Checks that home_from_env takes HOME first and USERPROFILE only when no HOME is given, and
 * returns nothing when the chosen variable is empty. An empty HOME does not fall back to
 * USERPROFILE. Each row sets both variables through its own ScopedEnv.
 */
#include "claude_home/claude_home.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "util/text.h"

namespace claude_home_claude_home_test {

TEST(ClaudeCode, HomeFromEnvTakesHomeThenUserprofileAndNeverAnEmptyValue) {
  struct Row {
    std::optional<std::string> home, userprofile, expected;
  };
  const std::vector<Row> rows = {
      {"/h", "/u", "/h"},
      {std::nullopt, "/u", "/u"},
      {"", "/u", std::nullopt},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    // The trace labels each row by its HOME value, so a failing row can be found in the output.
    SCOPED_TRACE(util::quote(row.home.value_or("<unset>")));
    testing_support::ScopedEnv env;
    env.set("HOME", row.home);
    env.set("USERPROFILE", row.userprofile);
    EXPECT_EQ(claude_home::home_from_env(), row.expected);
  }
}

}  // namespace claude_home_claude_home_test
