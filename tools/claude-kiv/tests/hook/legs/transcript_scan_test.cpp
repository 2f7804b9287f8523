#include "hook/legs/transcript_scan.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "claude_code/transcript_records.h"
#include "hook/legs/transcript_tags.h"
#include "hook/legs/transcript_tail.h"
#include "platform/platform.h"
#include "support/recording_env.h"
#include "util/text.h"

namespace hook_legs_transcript_scan_test {

using testing_support::RecordingEnv;
using Texts = std::vector<std::string>;

const std::string PATH = "/p/t.jsonl";
const std::string CURSOR = "state/digest/tavo.pos";
const std::string UNSENT = "state/digest/tavo.unsent";

std::string said(const std::string& text) {
  return R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":")" +
         text + "\"}]}}\n";
}
const std::string USER = R"({"type":"user","message":{"role":"user","content":"go"}})"
                         "\n";
const std::string TOOL =
    R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","name":"Bash"}]}})"
    "\n";

std::string cursor_at(std::uint64_t offset) { return hook::digest_cursor_record(offset, PATH); }

// A scan whose texts the core took at once.
Texts scan(RecordingEnv& env, bool settle = false) {
  auto batch = hook::scan_transcript(env, "tavo", "s1", PATH, settle);
  batch.commit();
  return batch.texts;
}

TEST(TranscriptScan, CursorRecord) {
  EXPECT_EQ(hook::digest_cursor_record(42, "/a b/t.jsonl"), "v1 42 /a b/t.jsonl");
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> rows = {
      {"v1 42 /a b/t.jsonl", 42},
      {"v1 0 /a b/t.jsonl", 0},
      {"v1 42 /other.jsonl", std::nullopt},
      {"v1 42 /a b/t.jsonl\n", std::nullopt},
      {"42", std::nullopt},
      {"v1 x /a b/t.jsonl", std::nullopt},
      {"v1 -1 /a b/t.jsonl", std::nullopt},
      {"v1 99999999999999999999 /a b/t.jsonl", std::nullopt},
      {"\x01garbage", std::nullopt},
  };
  for (const auto& [record, want] : rows) {
    EXPECT_EQ(hook::parse_digest_cursor(record, "/a b/t.jsonl"), want) << record;
  }
}

TEST(TranscriptScan, FirstLookReportsOnlyTheLastTextAndSkipsEverythingRead) {
  // No cursor, a cursor of another transcript, a damaged one, and one past the end of a
  // transcript that was replaced: each is a first look, so old history is never reported.
  for (const std::optional<std::string>& cursor :
       {std::optional<std::string>(), std::optional<std::string>("v1 3 /p/other.jsonl"),
        std::optional<std::string>("garbage"), std::optional<std::string>(cursor_at(99999))}) {
    RecordingEnv env;
    if (cursor) env.state[CURSOR] = *cursor;
    const std::string whole = said("early") + USER + TOOL + said("closing");
    env.files[PATH] = whole + said("being written").substr(0, 50);
    EXPECT_EQ(scan(env), Texts{"closing"}) << cursor.value_or("-");
    // The cursor stops after the last complete line, so the half line is read whole later.
    EXPECT_EQ(env.state[CURSOR], cursor_at(whole.size()));
    env.files[PATH] = whole + said("being written") + USER + said("next turn");
    EXPECT_EQ(scan(env), (Texts{"being written", "next turn"}));
    EXPECT_EQ(scan(env), Texts{});
    EXPECT_EQ(env.state[CURSOR], cursor_at(env.files[PATH].size()));
  }
  // A first look at a lone unfinished line records its start and reports nothing; finished,
  // it is reported.
  RecordingEnv env;
  env.files[PATH] = "{\"type\":";
  EXPECT_EQ(scan(env), Texts{});
  EXPECT_EQ(env.state[CURSOR], cursor_at(0));
  env.files[PATH] = said("finished");
  EXPECT_EQ(scan(env), Texts{"finished"});
}

// The environment's reads, measured: a first look must not hold the whole transcript.
class MeasuringEnv : public RecordingEnv {
 public:
  std::size_t largest_read = 0;
  std::optional<hook::ReadFrom> read_from(const std::string& path, std::uint64_t offset) override {
    return measured(RecordingEnv::read_from(path, offset));
  }
  std::optional<hook::FileSpan> read_span(const std::string& path, std::uint64_t offset,
                                          std::uint64_t n) override {
    return measured(RecordingEnv::read_span(path, offset, n));
  }

 private:
  template <class Read>
  std::optional<Read> measured(std::optional<Read> got) {
    if (got) largest_read = std::max(largest_read, got->bytes.size());
    return got;
  }
};

TEST(TranscriptScan, AFirstLookReadsBackOnlyAsFarAsTheLastText) {
  std::string history;
  while (history.size() < 6'000'000) history += said("old text") + USER + TOOL;
  std::string after;
  while (after.size() < 200'000) after += TOOL;
  const std::string complete = history + said("the last text") + after;
  MeasuringEnv env;
  env.files[PATH] = complete + "{\"type\":\"ass";
  EXPECT_EQ(scan(env), Texts{"the last text"});
  EXPECT_EQ(env.state[CURSOR], cursor_at(complete.size()));
  EXPECT_LE(env.largest_read, hook::TAIL_CHUNK);
  // No text anywhere: the whole file is walked, a chunk at a time, and nothing reported.
  MeasuringEnv quiet;
  quiet.files[PATH] = after;
  EXPECT_EQ(scan(quiet), Texts{});
  EXPECT_EQ(quiet.state[CURSOR], cursor_at(after.size()));
  EXPECT_LE(quiet.largest_read, hook::TAIL_CHUNK);
}

// The first look over tails that have tripped readers reports what the whole text read at once
// gives (the last agent text of its complete lines) and moves the cursor past every complete
// line, wherever the chunk edges fall.
TEST(TranscriptScan, AFirstLookOverTrickyTailsAnswersAsTheWholeTextDoes) {
  std::string filler;
  while (filler.size() < 5 * hook::TAIL_CHUNK) filler += USER + TOOL + "not json\n\n";
  std::string crlf_filler;
  while (crlf_filler.size() < 3 * hook::TAIL_CHUNK) crlf_filler += "{\"type\":\"user\"}\r\n";
  const std::string two_texts =
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}})"
      "\r\n";
  const std::string long_text = std::string(3 * hook::TAIL_CHUNK, 'z');
  struct Row {
    std::string name, text;
    Texts want;
  };
  const std::vector<Row> rows = {
      {"at the start", said("far back") + filler, {"far back"}},
      {"empty file", "", {}},
      {"CRLF throughout", two_texts + crlf_filler, {"b"}},
      {"no final line feed", said("done") + said("being written").substr(0, 40), {"done"}},
      {"a last line without its line feed is not yet a text",
       said("old") + said("new").substr(0, said("new").size() - 1),
       {"old"}},
      {"invalid UTF-8", said("caf\xE9") + "\xFF\n" + filler + "\xE2\x82", {"caf\xEF\xBF\xBD"}},
      {"longer than a chunk", said("old") + said(long_text) + filler, {long_text}},
      {"nothing to report", filler + "{\"type\":", {}},
  };
  for (const auto& row : rows) {
    for (const std::size_t shift : {std::size_t{0}, std::size_t{1}, std::size_t{37},
                                    static_cast<std::size_t>(hook::TAIL_CHUNK) - 1}) {
      SCOPED_TRACE(row.name + " shift " + std::to_string(shift));
      // Blank lines at the end move the chunk edges against the records (and finish a last
      // line left unfinished).
      const std::string text = row.text + std::string(shift, '\n');
      const auto whole = hook::complete_line_prefix(text);
      auto all = claude_code::assistant_texts_from_jsonl(whole.text);
      if (all.size() > 1) all.erase(all.begin(), all.end() - 1);
      MeasuringEnv env;
      env.files[PATH] = text;
      const Texts got = scan(env);
      if (shift == 0) {
        EXPECT_EQ(got, row.want);
      }
      EXPECT_EQ(got, all);
      EXPECT_EQ(env.state[CURSOR], cursor_at(whole.length));
      EXPECT_LE(env.largest_read,
                std::max<std::uint64_t>(hook::TAIL_CHUNK, said(long_text).size()));
    }
  }
}

// The cursor is saved only when the core took the texts: a hook that dies before leaves them to
// the next scan, and a cursor that cannot be saved is said to be lost.
TEST(TranscriptScan, TheCursorIsSavedOnlyByTheCommit) {
  RecordingEnv env;
  env.state[CURSOR] = cursor_at(0);
  env.files[PATH] = said("one");
  {
    auto killed = hook::scan_transcript(env, "tavo", "s1", PATH, false);
    EXPECT_EQ(killed.texts, Texts{"one"});
    EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state"}));
  }
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "unlock_state"}));
  EXPECT_EQ(env.state[CURSOR], cursor_at(0));
  EXPECT_EQ(scan(env), Texts{"one"});
  EXPECT_EQ(env.state[CURSOR], cursor_at(said("one").size()));

  env.files[PATH] += said("two");
  env.writes_fail = true;
  EXPECT_EQ(scan(env), Texts{"two"});
  EXPECT_EQ(env.logs.back(),
            "claude-kiv hook: transcript cursor of tavo could NOT be saved "
            "(state/digest/tavo.pos) — the next scan reads the transcript as a first look and "
            "reports only its last agent text; texts written before it are not reported");
}

// Text the core never had is kept aside and the cursor moves on: the next scan reads only new
// lines, sends the kept text first, and a commune among the lines is dispatched once.
TEST(TranscriptScan, TextTheCoreNeverHadIsKeptAndTheCursorMovesOn) {
  const std::string drop =
      util::to_valid_utf8(platform::current_dir().value_or("")) + "/.claude/tavo-commune.md";
  const auto drop_writes = [&](const RecordingEnv& env) {
    int n = 0;
    for (const auto& e : env.effects) n += e.op == "write_file" && e.args[0] == drop;
    return n;
  };
  RecordingEnv env;
  env.state[CURSOR] = cursor_at(0);
  env.files[PATH] = said("one") + said(">>commune<< notes");
  for (int n = 0; n < 3; ++n) {
    auto batch = hook::scan_transcript(env, "tavo", "s1", PATH, false);
    EXPECT_EQ(batch.texts, Texts{"one"});
    batch.keep();
    EXPECT_EQ(env.state[CURSOR], cursor_at(env.files[PATH].size()));
    EXPECT_EQ(env.state[UNSENT], "v1 [\"one\"]");
  }
  EXPECT_EQ(drop_writes(env), 1);
  // Nothing new: the kept record is not written again.
  EXPECT_EQ(
      std::count_if(env.effects.begin(), env.effects.end(),
                    [](const auto& e) { return e.op == "write_state" && e.args[0] == UNSENT; }),
      1);

  env.files[PATH] += said("two");
  {
    auto batch = hook::scan_transcript(env, "tavo", "s1", PATH, false);
    EXPECT_EQ(batch.texts, (Texts{"one", "two"}));
    batch.keep();
    EXPECT_EQ(env.state[UNSENT], "v1 [\"one\",\"two\"]");
  }
  // Kept text goes out even when the transcript is gone; once taken it is forgotten.
  env.files.erase(PATH);
  EXPECT_EQ(scan(env), (Texts{"one", "two"}));
  EXPECT_EQ(env.state[UNSENT], "");
  env.files[PATH] = said("one") + said(">>commune<< notes") + said("two");
  EXPECT_EQ(scan(env), Texts{});
  EXPECT_EQ(drop_writes(env), 1);

  // Text that cannot be kept leaves the cursor where it was: read again, never lost.
  env.files[PATH] += said("three");
  env.writes_fail = true;
  {
    auto batch = hook::scan_transcript(env, "tavo", "s1", PATH, false);
    batch.keep();
  }
  env.writes_fail = false;
  EXPECT_EQ(scan(env), Texts{"three"});
}

TEST(TranscriptScan, LaterLooksReadWholeLinesOnlyAndCountRawBytes) {
  RecordingEnv env;
  env.state[CURSOR] = cursor_at(0);
  // The invalid byte is one byte in the file but three in its decoded text.
  const std::string first = said("one") + said("caf\xE9") + USER;
  env.files[PATH] = first + said("three").substr(0, 10);
  EXPECT_EQ(scan(env), (Texts{"one", "caf\xEF\xBF\xBD"}));
  EXPECT_EQ(env.state[CURSOR], cursor_at(first.size()));
  env.files[PATH] = first + said("three");
  EXPECT_EQ(scan(env), Texts{"three"});
}

TEST(TranscriptScan, NoTranscriptLeavesTheCursor) {
  RecordingEnv env;
  env.state[CURSOR] = cursor_at(5);
  EXPECT_EQ(scan(env, true), Texts{});
  EXPECT_EQ(hook::scan_transcript(env, "", "s1", PATH, false).texts, Texts{});
  EXPECT_EQ(hook::scan_transcript(env, "tavo", "s1", "", false).texts, Texts{});
  // The cursor's lock is taken and given back; nothing else happens.
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "unlock_state"}));
  EXPECT_EQ(env.state[CURSOR], cursor_at(5));
}

TEST(TranscriptScan, TheCursorIsHeldFromItsReadToItsWrite) {
  RecordingEnv env;
  env.state[CURSOR] = cursor_at(0);
  env.files[PATH] = said("one");
  EXPECT_EQ(scan(env), Texts{"one"});
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "write_state", "unlock_state"}));
  EXPECT_EQ(env.effects[0].args, (hook::Args{CURSOR, "6000"}));

  // Another scan keeps it past the wait: nothing is read or moved, the text waits for the next.
  env.files[PATH] += said("two");
  env.effects.clear();
  env.lock_outcome = hook::StateLock::Busy;
  EXPECT_EQ(scan(env), Texts{});
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"lock_state", "log"}));
  EXPECT_EQ(env.logs.back(),
            "claude-kiv hook: transcript scan SKIPPED for tavo — another hook of this endpoint "
            "held its transcript cursor for 6000ms; the new text stays in the transcript for the "
            "next scan");
  // No lock to be had at all: the scan goes on without one, and says so.
  env.lock_outcome = hook::StateLock::Unavailable;
  EXPECT_EQ(scan(env), Texts{"two"});
  env.lock_outcome = hook::StateLock::Held;
  EXPECT_EQ(scan(env), Texts{});
}

// A transcript that grows while the scan waits for the turn's closing text.
class LandingEnv : public RecordingEnv {
 public:
  std::vector<std::string> arrivals;
  void sleep_ms(std::uint64_t ms) override {
    RecordingEnv::sleep_ms(ms);
    if (sleeps.size() <= arrivals.size()) files[PATH] += arrivals[sleeps.size() - 1];
  }
};

TEST(TranscriptScan, SettleWaitsForTheClosingText) {
  LandingEnv env;
  env.state[CURSOR] = cursor_at(0);
  env.files[PATH] = USER;
  env.arrivals = {TOOL, said("closing")};
  EXPECT_EQ(scan(env, true), Texts{"closing"});
  EXPECT_EQ(env.sleeps, (std::vector<std::uint64_t>{150, 150}));

  // No text ever lands: six waits, and the cursor still passes the complete tool lines.
  LandingEnv quiet;
  quiet.state[CURSOR] = cursor_at(0);
  quiet.files[PATH] = USER + TOOL + "{\"par";
  EXPECT_EQ(scan(quiet, true), Texts{});
  EXPECT_EQ(quiet.sleeps.size(), 6u);
  EXPECT_EQ(quiet.state[CURSOR], cursor_at((USER + TOOL).size()));
}

TEST(TranscriptScan, CommunePassagesGoToTheDropNotToTheCaller) {
  const std::string drop =
      util::to_valid_utf8(platform::current_dir().value_or("")) + "/.claude/tavo-commune.md";
  RecordingEnv env;
  env.state[CURSOR] = cursor_at(0);
  env.files[PATH] = said("before") +
                    said(">>commune<<\\nstatus done\\n!!wake!! wire the branch !!wake!!") +
                    said("after");
  EXPECT_EQ(scan(env), (Texts{"before", "after"}));
  EXPECT_EQ(env.files[drop], "status done\n!!wake!! wire the branch !!wake!!");
  EXPECT_EQ(env.state["state/commune-seen/tavo.stamp"], env.file_stamp(drop));
  EXPECT_EQ(env.state["state/wake/tavo.park"], "wire the branch");
  EXPECT_EQ(env.state["state/clearing/tavo.latch"], "v1 1700000000000 0");

  // Without a marker the body is still handed over, and nothing is armed.
  RecordingEnv plain;
  plain.state[CURSOR] = cursor_at(0);
  plain.files[PATH] = said(">>commune<< just notes");
  EXPECT_EQ(scan(plain), Texts{});
  EXPECT_EQ(plain.files[drop], "just notes");
  EXPECT_FALSE(plain.state.contains("state/clearing/tavo.latch"));
  EXPECT_TRUE(plain.core_argvs().empty());
}

}  // namespace hook_legs_transcript_scan_test
