/*
 * Tests the scans of a transcript that holds one JSON record per line. One scan asks whether the
 * newest assistant record is the session-limit error banner; the other asks which trigger the
 * newest compaction boundary carried. The pure functions take the text, while the env-taking
 * wrappers read the file through RecordingEnv and give no answer for a missing file or an empty
 * path.
 */
#include "hook/transcript_tail.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace {

// Joins records into transcript text with a newline after each, the way the file stores them.
std::string lines(std::initializer_list<std::string> records) {
  std::string out;
  for (const auto& r : records) out += r + "\n";
  return out;
}

const std::string USER = R"({"type":"user","message":{"content":"hi"}})";
const std::string BANNER =
    R"j({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"type":"text","text":"You've hit your session limit · resets 7:50pm (America/Los_Angeles)"}]}})j";
const std::string BANNER_NO_FLAG =
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"You've hit your session limit · resets 7:50pm"}]}})";
const std::string BANNER_AS_TEXT =
    R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":"You've hit your session limit"}})";
const std::string MENTION =
    R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"text":"I read that You've hit your session limit"}]}})";
const std::string ORDINARY =
    R"({"type":"assistant","message":{"content":[{"type":"text","text":"done"}]}})";

TEST(TranscriptTail, LastAssistantIsSessionLimit) {
  // Only the newest assistant record counts: user records and unparsable lines after the banner
  // are passed over, a trailing CRLF is tolerated, and an ordinary reply after the banner clears
  // the result. The banner needs both the isApiErrorMessage flag and a content array of text
  // blocks, so plain-string content, or a block that merely quotes the sentence, does not match.
  const std::vector<std::pair<std::string, bool>> rows = {
      {lines({USER, BANNER}), true},
      {lines({BANNER, USER, "not json"}), true},
      {lines({USER, BANNER}) + "\r\n", true},
      {lines({BANNER, ORDINARY}), false},
      {lines({USER, BANNER_NO_FLAG}), false},
      {lines({USER, BANNER_AS_TEXT}), false},
      {lines({USER, MENTION}), false},
      {lines({USER}), false},
      {"", false},
  };
  for (const auto& [text, want] : rows) {
    EXPECT_EQ(hook::last_assistant_is_session_limit(text), want) << text;
  }
}

TEST(TranscriptTail, LastCompactTrigger) {
  const auto compact = [](const std::string& trigger) {
    return R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":")" +
           trigger + R"(","preTokens":1}})";
  };
  const std::string quoting =
      R"({"type":"attachment","attachment":{"content":"subtype compact_boundary, trigger auto"}})";
  // The newest boundary wins even when other records follow it, and an attachment that quotes the
  // words is not a boundary. A non-string trigger gives none. A broken last line is skipped, so
  // the older boundary, which has no metadata, decides and gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {lines({USER, compact("manual")}), "manual"},
      {lines({compact("auto"), USER, compact("manual"), quoting}), "manual"},
      {lines({compact("manual"), compact("auto")}), "auto"},
      {lines({R"({"subtype":"compact_boundary","compactMetadata":{"trigger":7}})"}), std::nullopt},
      {lines({R"({"subtype":"compact_boundary"})", compact("manual") + "x"}), std::nullopt},
      {lines({USER, quoting}), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(hook::last_compact_trigger(text), want) << text;
}

TEST(TranscriptTail, PathsThatGiveNothing) {
  testing_support::RecordingEnv env;
  env.files["/t/s.jsonl"] = lines({BANNER});
  EXPECT_TRUE(hook::transcript_tail_is_session_limit(env, "/t/s.jsonl"));
  EXPECT_FALSE(hook::transcript_tail_is_session_limit(env, "/t/missing.jsonl"));
  EXPECT_FALSE(hook::transcript_tail_is_session_limit(env, ""));
  EXPECT_EQ(hook::compact_trigger(env, ""), std::nullopt);
  EXPECT_EQ(hook::compact_trigger(env, "/t/missing.jsonl"), std::nullopt);
}

}  // namespace
