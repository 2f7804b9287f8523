/*
 * Checks how agent text the core has not yet taken is kept between hook runs. It is stored as a
 * one-line "v1 "-prefixed JSON array of strings and capped so the oldest bytes go first. The tests
 * also cover reading, keeping and clearing that record in state, including the log line each
 * failure writes.
 */
#include "hook/legs/unsent_text.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace hook_legs_unsent_text_test {

using testing_support::RecordingEnv;
using Texts = std::vector<std::string>;

// The state key the record lives under for the agent used here; a later step corrupts it directly.
const std::string RECORD = "state/digest/tavo.unsent";

TEST(UnsentText, Record) {
  const Texts texts = {"one", "two\nlines \"quoted\"", "", "caf\xC3\xA9"};
  const std::string record = hook::unsent_text_record(texts);
  // The record stays on one line because line feeds and quotes inside texts are escaped, while
  // non-ASCII bytes pass through unchanged.
  EXPECT_EQ(record, "v1 [\"one\",\"two\\nlines \\\"quoted\\\"\",\"\",\"caf\xC3\xA9\"]");
  EXPECT_EQ(record.find('\n'), std::string::npos);
  EXPECT_EQ(hook::parse_unsent_text(record), texts);
  // A missing or other version prefix, a non-array, a non-string element, a cut-off array or a raw
  // control byte each parse as nullopt.
  for (const std::string damaged :
       {"[\"one\"]", "v2 [\"one\"]", "v1 {\"a\":1}", "v1 [\"one\",2]", "v1 [\"cut", "v1 \x01"}) {
    EXPECT_EQ(hook::parse_unsent_text(damaged), std::nullopt) << damaged;
  }
}

TEST(UnsentText, TheCapKeepsTheNewestText) {
  struct Row {
    Texts texts;
    std::size_t cap;
    Texts kept;
    std::size_t dropped_bytes, dropped_texts;
  };
  // Whole older texts go until the rest fits. For example, 4+4+2 is 10 bytes, over the cap of 8,
  // so "aaaa" goes. When the newest alone is too long, only its end is kept. Cap 3 on "xyzéé"
  // would split an é, so only the last é (2 bytes) stays. That drops 4+5 = 9 bytes and counts both
  // texts as dropped.
  const std::vector<Row> rows = {
      {{"aaaa", "bbbb"}, 8, {"aaaa", "bbbb"}, 0, 0},
      {{"aaaa", "bbbb", "cc"}, 8, {"bbbb", "cc"}, 4, 1},
      {{"aaaa", "bbbbbbbb"}, 8, {"bbbbbbbb"}, 4, 1},
      // The newest alone past the cap keeps its end, never half a character.
      {{"aaaa", "xyz\xC3\xA9\xC3\xA9"}, 3, {"\xC3\xA9"}, 9, 2},
      {{"0123456789"}, 4, {"6789"}, 6, 1},
      {{}, 8, {}, 0, 0},
  };
  for (const auto& row : rows) {
    const auto got = hook::cap_unsent_text(row.texts, row.cap);
    EXPECT_EQ(got.kept, row.kept) << row.texts.size();
    EXPECT_EQ(got.dropped_bytes, row.dropped_bytes) << row.texts.size();
    EXPECT_EQ(got.dropped_texts, row.dropped_texts) << row.texts.size();
  }
}

TEST(UnsentText, KeptReadAndCleared) {
  RecordingEnv env;
  EXPECT_EQ(hook::read_unsent_text(env, "tavo"), std::nullopt);
  EXPECT_TRUE(hook::keep_unsent_text(env, "tavo", {"one", "two"}));
  EXPECT_EQ(hook::read_unsent_text(env, "tavo"), (Texts{"one", "two"}));
  hook::clear_unsent_text(env, "tavo");
  EXPECT_EQ(hook::read_unsent_text(env, "tavo"), std::nullopt);
  EXPECT_TRUE(env.logs.empty());

  // Past the cap the oldest goes, and the line says how much.
  const std::string big(hook::UNSENT_TEXT_CAP - 5, 'x');
  // "first text" and "second" are 16 bytes, and big is 5 under the cap, so the total is 11 over.
  // Both older texts go, which is 16 bytes in 2 texts, and big fits whole.
  EXPECT_TRUE(hook::keep_unsent_text(env, "tavo", {"first text", "second", big}));
  EXPECT_EQ(hook::read_unsent_text(env, "tavo"), (Texts{big}));
  EXPECT_EQ(env.logs, Texts{"claude-kiv hook: agent text the core has not taken for tavo passed "
                            "its 262144-byte room — its oldest 16 bytes (2 text(s), whole or in "
                            "part) are DROPPED; the newest 262139 bytes wait for the next report"});

  env.logs.clear();
  // A damaged record reads as an empty list, not nullopt, and logs that its text is dropped.
  env.state[RECORD] = "v1 [\"cut";
  EXPECT_EQ(hook::read_unsent_text(env, "tavo"), Texts{});
  // With writes failing, keep returns false and clear cannot clear; each logs its own line.
  env.writes_fail = true;
  EXPECT_FALSE(hook::keep_unsent_text(env, "tavo", {"one"}));
  hook::clear_unsent_text(env, "tavo");
  EXPECT_EQ(env.logs,
            (Texts{"claude-kiv hook: agent text kept for tavo is unreadable "
                   "(state/digest/tavo.unsent) — it is DROPPED; only text written after it is "
                   "reported",
                   "claude-kiv hook: agent text the core has not taken for tavo could NOT be kept "
                   "(state/digest/tavo.unsent) — the transcript cursor stays, so the next scan "
                   "reads that text again, with any commune in it",
                   "claude-kiv hook: agent text the core took for tavo could NOT be cleared "
                   "(state/digest/tavo.unsent) — the next report sends it again"}));
}

}  // namespace hook_legs_unsent_text_test
