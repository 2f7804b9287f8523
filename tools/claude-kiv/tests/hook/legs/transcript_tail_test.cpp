#include "hook/legs/transcript_tail.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace {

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

// The environment, counting the bytes its reads hand over.
struct MeteredEnv : testing_support::RecordingEnv {
  std::uint64_t bytes_read = 0;
  std::optional<hook::ReadFrom> read_from(const std::string& path, std::uint64_t offset) override {
    return count(RecordingEnv::read_from(path, offset));
  }
  std::optional<hook::ReadFrom> read_last(const std::string& path, std::uint64_t n) override {
    return count(RecordingEnv::read_last(path, n));
  }
  std::optional<hook::ReadFrom> count(std::optional<hook::ReadFrom> got) {
    if (got) bytes_read += got->bytes.size();
    return got;
  }
};

// A long transcript is read back from its end only as far as the record that answers: the
// cost follows where that record sits, not the file's size. Only a transcript without one is
// read whole.
TEST(TranscriptTail, ALongTranscriptIsReadOnlyAsFarAsTheDecidingRecord) {
  const std::string compact =
      R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"auto"}})";
  std::string history;
  while (history.size() < (std::size_t{16} << 20)) history += lines({USER, ORDINARY});
  const std::string filler_100k = [&] {
    std::string f;
    while (f.size() < 100 * 1024) f += lines({USER});
    return f;
  }();
  struct Row {
    std::string name, tail;
    std::optional<std::string> trigger;
    bool banner;
    std::uint64_t most;  // bytes the two reads may take together
  };
  const std::vector<Row> rows = {
      {"AtTheEnd", lines({compact, BANNER}), "auto", true, 4 * hook::TAIL_WINDOW},
      {"BeforeAHundredKilobytes", lines({compact, BANNER}) + filler_100k, "auto", true,
       12 * hook::TAIL_WINDOW},
      {"NotThere", lines({USER}), std::nullopt, false, 5 * history.size()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MeteredEnv env;
    env.files["/t/s.jsonl"] = history + row.tail;
    EXPECT_EQ(hook::compact_trigger(env, "/t/s.jsonl"), row.trigger);
    EXPECT_EQ(hook::transcript_tail_is_session_limit(env, "/t/s.jsonl"), row.banner);
    EXPECT_LE(env.bytes_read, row.most);
  }
  // A record that straddles a window's edge is read whole from the next, wider window.
  for (const std::size_t pad : {hook::TAIL_WINDOW - 10, hook::TAIL_WINDOW - BANNER.size() / 2}) {
    MeteredEnv env;
    env.files["/t/s.jsonl"] = history + lines({BANNER}) + std::string(pad, ' ') + "\n";
    EXPECT_TRUE(hook::transcript_tail_is_session_limit(env, "/t/s.jsonl")) << pad;
  }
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
