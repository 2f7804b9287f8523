#include "hook/legs/transcript_tail.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"
#include "util/text.h"

namespace hook_legs_transcript_tail_test {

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

// The environment, counting the bytes its reads hand over and the largest one.
struct MeteredEnv : testing_support::RecordingEnv {
  std::uint64_t bytes_read = 0;
  std::uint64_t largest_read = 0;
  std::optional<hook::ReadFrom> read_from(const std::string& path, std::uint64_t offset) override {
    auto got = RecordingEnv::read_from(path, offset);
    if (got) count(got->bytes.size());
    return got;
  }
  std::optional<hook::FileSpan> read_span(const std::string& path, std::uint64_t offset,
                                          std::uint64_t n) override {
    auto got = RecordingEnv::read_span(path, offset, n);
    if (got) count(got->bytes.size());
    return got;
  }
  void count(std::uint64_t n) {
    bytes_read += n;
    largest_read = std::max(largest_read, n);
  }
};

struct Met {
  std::string bytes;
  std::uint64_t start;
  bool ended;
  bool operator==(const Met&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Met& m) {
  return os << "{" << testing::PrintToString(m.bytes) << " @" << m.start
            << (m.ended ? " LF}" : "}");
}

// The lines of a text from the last to the first, as a walk must meet them.
std::vector<Met> lines_backwards(const std::string& text) {
  std::vector<Met> out;
  std::size_t start = 0;
  while (true) {
    const auto lf = text.find('\n', start);
    if (lf == std::string::npos) {
      out.push_back({text.substr(start), start, false});
      break;
    }
    out.push_back({text.substr(start, lf - start), start, true});
    start = lf + 1;
  }
  return {out.rbegin(), out.rend()};
}

// Whatever the chunk size, the walk meets every line once, from the last to the first, whole
// across chunk edges (a line shorter than a chunk, one longer than several, a character cut in
// two), with raw bytes: carriage returns and invalid UTF-8 are the readers' to handle. A visit
// that answers true ends the walk there. No read is larger than a chunk or the longest line.
TEST(TranscriptTail, TheWalkMeetsEveryLineFromTheLastWhateverTheChunk) {
  const std::string long_line(300, 'x');
  const std::vector<std::string> texts = {
      "",
      "\n",
      "\n\n",
      "a",
      "a\n",
      "\nab",
      "ab\r\ncd\r\n",
      "one\ntwo\nthree",
      "caf\xC3\xA9\n\xE2\x82\xAC\xE2\x82\n\xFF\xFE\n",
      long_line + "\n" + long_line + "x\n\nend",
      "head\n" + long_line + long_line,
  };
  for (const auto& text : texts) {
    const auto want = lines_backwards(text);
    std::size_t longest = 0;
    for (const auto& m : want) longest = std::max(longest, m.bytes.size());
    for (const std::uint64_t chunk : {1, 2, 3, 5, 8, 64, 1000}) {
      for (std::size_t stop = 1; stop <= want.size() + 1; ++stop) {
        SCOPED_TRACE(testing::PrintToString(text) + " chunk " + std::to_string(chunk) + " stop " +
                     std::to_string(stop));
        MeteredEnv env;
        env.files["/t/s.jsonl"] = text;
        std::vector<Met> met;
        const auto stopped = hook::any_line_from_file_end(
            env, "/t/s.jsonl",
            [&](const hook::TailLine& l) {
              met.push_back({std::string(l.bytes), l.start, l.ended});
              return met.size() == stop;
            },
            chunk);
        EXPECT_EQ(stopped,
                  stop <= want.size() ? hook::TailWalk::Stopped : hook::TailWalk::Finished);
        EXPECT_EQ(met, std::vector<Met>(want.begin(), want.begin() + std::min(stop, want.size())));
        EXPECT_LE(env.largest_read, std::max<std::uint64_t>(chunk, longest));
      }
    }
  }
  MeteredEnv env;
  EXPECT_EQ(hook::any_line_from_file_end(env, "/t/missing.jsonl", [](auto&) { return true; }),
            hook::TailWalk::Unreadable);
}

// A line longer than the budget is met unread (no bytes, its end as its start, marked too long),
// with one log line, and ends the walk: it is never read whole, and the lines
// before it are not walked. A line of exactly the budget is an ordinary line.
TEST(TranscriptTail, ALineLongerThanTheBudgetIsMetUnreadAndEndsTheWalk) {
  struct Row {
    std::string text;
    std::uint64_t budget;
    std::vector<Met> met;  // too-long lines carry the bytes "<too long>"
  };
  const std::vector<Row> rows = {
      {"first\n" + std::string(40, 'x') + "\nlast\n",
       39,
       {{"", 52, false}, {"last", 47, true}, {"<too long>", 46, true}}},
      {"first\n" + std::string(40, 'x'), 39, {{"<too long>", 46, false}}},
      {std::string(40, 'x') + "\nlast", 39, {{"last", 41, false}, {"<too long>", 40, true}}},
      {"first\n" + std::string(40, 'x') + "\nlast",
       40,
       {{"last", 47, false}, {std::string(40, 'x'), 6, true}, {"first", 0, true}}},
  };
  for (const auto& row : rows) {
    for (const std::uint64_t chunk : {1, 3, 8, 64}) {
      SCOPED_TRACE(testing::PrintToString(row.text) + " chunk " + std::to_string(chunk));
      MeteredEnv env;
      env.files["/t/s.jsonl"] = row.text;
      std::vector<Met> met;
      const auto stopped = hook::any_line_from_file_end(
          env, "/t/s.jsonl",
          [&](const hook::TailLine& l) {
            met.push_back({l.too_long ? "<too long>" : std::string(l.bytes), l.start, l.ended});
            return false;
          },
          chunk, row.budget);
      EXPECT_EQ(stopped, hook::TailWalk::Finished);
      EXPECT_EQ(met, row.met);
      const bool over = met.back().bytes == "<too long>";
      EXPECT_EQ(env.logs.size(), over ? 1u : 0u);
      if (over) {
        EXPECT_NE(env.logs[0].find("is longer than the " + std::to_string(row.budget) +
                                   "-byte line budget"),
                  std::string::npos)
            << env.logs[0];
        // Chunks, and the short lines after the long one read whole.
        EXPECT_LE(env.largest_read, std::max<std::uint64_t>(chunk, 5));
      }
    }
  }
}

// A file rewritten shorter while it is walked is walked again from its new end.
TEST(TranscriptTail, AFileThatShrinksUnderTheWalkIsWalkedAgain) {
  struct ShrinkingEnv : testing_support::RecordingEnv {
    int reads = 0;
    std::optional<hook::FileSpan> read_span(const std::string& path, std::uint64_t offset,
                                            std::uint64_t n) override {
      if (++reads == 3) files[path] = lines({USER, BANNER});
      return RecordingEnv::read_span(path, offset, n);
    }
  };
  std::string text = lines({ORDINARY});
  while (text.size() < 4 * hook::TAIL_CHUNK) text += lines({USER});
  ShrinkingEnv env;
  env.files["/t/s.jsonl"] = text;
  EXPECT_TRUE(hook::transcript_tail_is_session_limit(env, "/t/s.jsonl"));
  EXPECT_GT(env.reads, 3);
}

// Tails that have tripped readers: each file's answers are those of the whole text read at
// once (its invalid UTF-8 replaced, as the reads always did), and so stay what they were. The
// deciding record sits at the start of a long file, across a chunk's edge, on a line longer
// than a chunk, after CRLF lines or on a last line without its line feed.
TEST(TranscriptTail, TrickyTailsAnswerAsTheWholeTextDoes) {
  const std::string compact =
      R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"auto"}})";
  const std::string manual_crlf =
      R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"manual"}})"
      "\r\n";
  const std::string odd_trigger =
      "{\"type\":\"system\",\"subtype\":\"compact_boundary\",\"compactMetadata\":{\"trigger\":"
      "\"au\xFFto\"}}";
  const std::string filler = [] {
    std::string f;
    while (f.size() < 5 * hook::TAIL_CHUNK) f += lines({USER, "not json", ""});
    return f;
  }();
  const std::string crlf_filler = [] {
    std::string f;
    while (f.size() < 3 * hook::TAIL_CHUNK) f += USER + "\r\n";
    return f;
  }();
  // A record much longer than a chunk, and one that ends just past a chunk edge.
  const std::string long_banner = BANNER.substr(0, BANNER.size() - 3) +
                                  R"(,{"type":"text","text":")" +
                                  std::string(3 * hook::TAIL_CHUNK, 'z') + R"("}]}})";
  struct Row {
    std::string name, text;
    std::optional<std::string> trigger;
    bool banner;
  };
  const std::vector<Row> rows = {
      {"at the start", lines({compact, BANNER}) + filler, "auto", true},
      {"empty file", "", std::nullopt, false},
      {"CRLF throughout", manual_crlf + BANNER + "\r\n" + crlf_filler, "manual", true},
      {"no final line feed", lines({compact}) + BANNER, "auto", true},
      {"no final line feed, an ordinary turn last", lines({BANNER, compact}) + ORDINARY, "auto",
       false},
      {"invalid UTF-8 in the record", lines({odd_trigger}) + filler, "au\xEF\xBF\xBDto", false},
      {"invalid UTF-8 around it", "\xC3\n" + lines({BANNER, "\xE2\x82", compact}) + "\xFF", "auto",
       true},
      {"longer than a chunk", lines({compact, long_banner}) + filler, "auto", true},
      {"nothing decides", filler, std::nullopt, false},
      {"a lone line feed", "\n", std::nullopt, false},
  };
  for (const auto& row : rows) {
    // Shifted against the chunk edges by a line of blanks at the end (which finishes a last line
    // left unfinished).
    for (const std::size_t shift : {std::size_t{0}, std::size_t{1}, BANNER.size() / 2,
                                    static_cast<std::size_t>(hook::TAIL_CHUNK) - 1}) {
      const std::string text = shift == 0 ? row.text : row.text + std::string(shift, ' ') + "\n";
      SCOPED_TRACE(row.name + " shift " + std::to_string(shift));
      MeteredEnv env;
      env.files["/t/s.jsonl"] = text;
      const auto trigger = hook::compact_trigger(env, "/t/s.jsonl");
      const bool banner = hook::transcript_tail_is_session_limit(env, "/t/s.jsonl");
      const std::string whole = util::to_valid_utf8(text);
      EXPECT_EQ(trigger, hook::last_compact_trigger(whole));
      EXPECT_EQ(banner, hook::last_assistant_is_session_limit(whole));
      if (shift == 0) {
        EXPECT_EQ(trigger, row.trigger);
        EXPECT_EQ(banner, row.banner);
      }
      EXPECT_LE(env.largest_read, std::max<std::uint64_t>(hook::TAIL_CHUNK, long_banner.size()));
    }
  }
}

// A long transcript is read back from its end only as far as the record that answers: the
// cost follows where that record sits, not the file's size, and no read holds more than a chunk.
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
      {"AtTheEnd", lines({compact, BANNER}), "auto", true, 4 * hook::TAIL_CHUNK},
      {"BeforeAHundredKilobytes", lines({compact, BANNER}) + filler_100k, "auto", true,
       6 * hook::TAIL_CHUNK},
      {"NotThere", lines({USER}), std::nullopt, false, 2 * history.size() + 4 * hook::TAIL_CHUNK},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MeteredEnv env;
    env.files["/t/s.jsonl"] = history + row.tail;
    EXPECT_EQ(hook::compact_trigger(env, "/t/s.jsonl"), row.trigger);
    EXPECT_EQ(hook::transcript_tail_is_session_limit(env, "/t/s.jsonl"), row.banner);
    EXPECT_LE(env.bytes_read, row.most);
    EXPECT_LE(env.largest_read, hook::TAIL_CHUNK);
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

}  // namespace hook_legs_transcript_tail_test
