/*
 * Tests is_session_limit_text: the banner counts only when it opens the text, after optional
 * whitespace, with anything after it. Quoting it later, a different wording or a typographic
 * apostrophe does not match.
 */
#include "claude_code/session_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace claude_code_session_limit_test {

TEST(SessionLimit, BannerIsRecognisedOnlyAtTheStart) {
  const struct {
    std::string text;
    bool banner;
  } rows[] = {
      {"You've hit your session limit \xC2\xB7 resets 7:50pm (America/Los_Angeles)", true},
      {"  \n\tYou've hit your session limit", true},
      {"You've hit your session limit", true},
      {"", false},
      {"You've hit a wall", false},
      {"As the banner said: You've hit your session limit", false},
      {"You\xE2\x80\x99ve hit your session limit", false},  // a typographic apostrophe
  };
  for (const auto& row : rows) {
    EXPECT_EQ(claude_code::is_session_limit_text(row.text), row.banner) << row.text;
  }
}

}  // namespace claude_code_session_limit_test
