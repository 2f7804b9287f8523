/*
 * Table tests of the digest text cleaners. clean_user_text turns slash-command markup into a
 * "/name args" line. It drops caveat spans and edge system reminders, trims what is left, and
 * returns nothing when no text remains. strip_spans and text_between are checked on unclosed,
 * nested and out-of-order delimiters.
 */
#include "digest/clean.h"

#include <gtest/gtest.h>

#include <string>

namespace digest_clean_test {

// A caveat span is cut wherever it sits, and the spaces around it stay. Reminders go only at the
// head or tail, so one mentioned in prose survives. An opener with no closer leaves the text
// whole.
TEST(Clean, UserTurns) {
  const struct {
    std::string text;
    std::optional<std::string> cleaned;
  } rows[] = {
      {"<command-name>/model</command-name><command-message>model</command-message>"
       "<command-args>opus</command-args>",
       "/model opus"},
      {"<command-name>/clear</command-name>\n            <command-message>clear</command-message>"
       "\n            <command-args></command-args>",
       "/clear"},
      {"<command-name> </command-name><command-args>  </command-args>", std::nullopt},
      {"<local-command-caveat>Caveat: the messages below</local-command-caveat>", std::nullopt},
      {"<system-reminder>recalled memory</system-reminder>", std::nullopt},
      {"<system-reminder>boundary head</system-reminder>\nreal ask about <system-reminder> tags "
       "in prose\n<system-reminder>boundary tail</system-reminder>",
       "real ask about <system-reminder> tags in prose"},
      {"<system-reminder>noise</system-reminder>\n<wake/>", "<wake/>"},
      {"before <local-command-caveat>x</local-command-caveat> after", "before  after"},
      {"keep <local-command-caveat>no closing", "keep <local-command-caveat>no closing"},
      {"<system-reminder>unclosed head", "<system-reminder>unclosed head"},
      {"  plain words \n", "plain words"},
      {"", std::nullopt},
  };
  for (const auto& row : rows)
    EXPECT_EQ(digest::clean_user_text(row.text), row.cleaned) << row.text;
}

TEST(Clean, SpansAndBetween) {
  // A span runs from an opener to the next closer, and the search goes on after that closer. An
  // opener that is never closed is kept as it is.
  EXPECT_EQ(digest::strip_spans("a[x]b[y]c[z", "[", "]"), "abc[z");
  EXPECT_EQ(digest::strip_spans("a[x[y]b]c", "[", "]"), "ab]c");  // spans do not nest
  // Tags with nothing between them give an empty string, not nothing.
  EXPECT_EQ(digest::text_between("x<a></a>", "<a>", "</a>"), "");
  // A closer that comes before the opener is no match.
  EXPECT_EQ(digest::text_between("</a><a>v", "<a>", "</a>"), std::nullopt);
}

}  // namespace digest_clean_test
