/*
 * Checks how hook output is kept within a byte cap. cap_fit sorts a text into empty, inline or
 * overflow. The three emit_capped paths write an over-cap text to the spill file before emitting a
 * pointer to it. When that write fails, they log the failure and inline a cut of the text within a
 * budget of at least 2000 bytes. json_escape and the envelopes produce exactly one JSON line, and
 * the cut helpers keep whole lines and whole UTF-8 characters. RecordingEnv records each write,
 * log and emit in order, so the tests check both what was produced and in what sequence.
 */
#include "hook/context/emission.h"

#include <gtest/gtest.h>

#include "hook/base/context_envelope.h"
#include "hook/context/spill.h"
#include "support/recording_env.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_context_emission_test {

using hook::Cap;
using testing_support::RecordingEnv;

// Serves as the spill path in every emitting call, and as the key into env.files when checking
// what was written.
const std::string SPILL = "/h/.claude/zaru-drain-s-1700000000000-4242.txt";

// Every character class the escaping must carry: quotes, backslashes, all control
// characters, DEL, and multi-byte characters of two, three and four bytes.
std::string tricky_text() {
  std::string s = "say \"hi\" a\\b C:\\Users\\t\n";
  // Appends every byte from 0x00 to 0x1f, NUL included, so each control character reaches the
  // escaper.
  for (char c = 0; c < 0x20; ++c) s += c;
  s += "\x7f caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 </zaru_messages>";
  return s;
}

// Returns "<bad>" when the line is not JSON or has no string context. A broken envelope then fails
// the comparison instead of throwing.
std::string context_of(const std::string& line) {
  const auto json = util::parse_json(line);
  if (!json || !(*json)["hookSpecificOutput"]["additionalContext"].is_string()) return "<bad>";
  return (*json)["hookSpecificOutput"]["additionalContext"].get<std::string>();
}

std::size_t count_ops(const RecordingEnv& env, std::string_view op) {
  const auto ops = env.ops();
  return static_cast<std::size_t>(std::count(ops.begin(), ops.end(), op));
}

// Builds n lines, each exactly width bytes including its line feed and padded with 'x'. For
// example, lines(30, 60) is 1800 bytes.
std::string lines(std::size_t n, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(width - 1, 'x');
    out += line + "\n";
  }
  return out;
}

TEST(Emission, CapFit) {
  // A Cap holds the kind, the inline text and the overflow size. Sizes are in bytes, so three
  // two-byte characters are 6 bytes, which overflows a cap of 5. Exactly cap bytes is still
  // inline, whitespace counts as content, and empty text is Empty even when the cap is 0.
  const std::vector<std::tuple<std::string, std::size_t, Cap>> rows = {
      {"small body", 9000, {Cap::Inline, "small body", 0}},
      {"abcdefghij", 5, {Cap::Overflow, "", 10}},
      {"", 5, {Cap::Empty, "", 0}},
      {"", 0, {Cap::Empty, "", 0}},
      {"abcde", 5, {Cap::Inline, "abcde", 0}},
      {"   ", 5, {Cap::Inline, "   ", 0}},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 5, {Cap::Overflow, "", 6}},
  };
  for (const auto& [text, cap, want] : rows) {
    EXPECT_EQ(hook::cap_fit(text, cap), want) << util::quote(text) << " " << cap;
  }
}

TEST(ContextEnvelope, JsonEscape) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"a\\b", "a\\\\b"},
      {"a\nb", "a\\nb"},
      {"\t\r", "\\t\\r"},
      {"\x07", "\\u0007"},
      {std::string(1, '\0'), "\\u0000"},
      {"\x1f\x7f", "\\u001f\x7f"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"/<>'", "/<>'"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // a stray byte cannot be carried by JSON
      {"", ""},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(hook::json_escape(text), want);
  const std::string text = tricky_text();
  // Round trip: parsing the escaped tricky text as a JSON string must give the original bytes
  // back.
  EXPECT_EQ(util::parse_json("\"" + hook::json_escape(text) + "\""), util::Json(text));
}

// The envelopes have a fixed key order and end in a line feed. Empty text gives "", so no line is
// written at all.
TEST(ContextEnvelope, Envelopes) {
  EXPECT_EQ(hook::session_start_envelope("hi \"x\""),
            "{\"hookSpecificOutput\":{\"hookEventName\":\"SessionStart\",\"additionalContext\":"
            "\"hi \\\"x\\\"\"}}\n");
  EXPECT_EQ(hook::pretool_envelope("x"),
            "{\"hookSpecificOutput\":{\"hookEventName\":\"PreToolUse\",\"additionalContext\":"
            "\"x\"}}\n");
  EXPECT_EQ(hook::pretool_envelope(""), "");
  EXPECT_EQ(hook::session_start_envelope(""), "");
  for (const std::string& text : {std::string("line1\nsay \"hi\""), tricky_text()}) {
    const std::string line = hook::pretool_envelope(text);
    // The only line feed is the closing one, so every embedded line feed was escaped.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(context_of(line), text);
  }
}

TEST(Emission, CutAtLineBoundary) {
  // Text that fits is returned whole. Otherwise the first limit bytes are cut at their last line
  // feed, even if that leaves "". When there is no line feed, the cut moves back to the start of a
  // UTF-8 character: a four-byte character with limit 3 gives "".
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {"ab\ncd", 4, "ab"},
      {"abcdef", 3, "abc"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 99, "abcdef"},
      {"ab\ncd\nef", 6, "ab\ncd"},  // the line feed at the limit is past the head
      {"ab\ncd\nef", 7, "ab\ncd"},
      {"\nabc", 3, ""},
      {"a\xC3\xA9z", 2, "a"},  // inside a two-byte character: down to its start
      {"\xE2\x80\x94\xE2\x80\x94", 5, "\xE2\x80\x94"},
      {"\xF0\x9F\x98\x80", 3, ""},
      {"abc", 0, ""},
      {"", 0, ""},
  };
  for (const auto& [text, limit, want] : rows) {
    EXPECT_EQ(hook::cut_at_line_boundary(text, limit), want) << util::quote(text) << " " << limit;
  }
}

TEST(Emission, CutKeepingHalf) {
  const std::string long_tail = "a\n" + std::string(98, 'x');
  // The line cut is kept only if it keeps at least half the limit. With "aaaaa\nbbbbb" and limit
  // 10, the line feed at 5 keeps 5 ≥ 5. With "aaaa\nbbbbbb", 4 < 5, so a 10-byte cut is used
  // instead. With limit 8 and two-byte characters, that byte cut falls back to 7 bytes.
  const std::vector<std::tuple<std::string, std::size_t, std::string>> rows = {
      {long_tail, 50, long_tail.substr(0, 50)},
      {"aaaaa\nbbbbb", 10, "aaaaa"},  // the line cut keeps half of the allowance
      {"aaaa\nbbbbbb", 10, "aaaa\nbbbbb"},
      {"ab\n\xC3\xA9\xC3\xA9\xC3\xA9", 8, "ab\n\xC3\xA9\xC3\xA9"},
      {"abc", 10, "abc"},
      {"", 10, ""},
  };
  for (const auto& [text, limit, want] : rows) {
    EXPECT_EQ(hook::cut_keeping_half(text, limit), want) << util::quote(text) << " " << limit;
  }
}

TEST(Emission, InlineWhatFitsUsesTheFloorBudget) {
  const std::string text(5000, 'm');
  const std::string plain = hook::inline_what_fits(text, SPILL, 200, hook::plain_wrapper);
  // Cap 200 is raised to the 2000 floor, while cap 3000 stays at 3000.
  EXPECT_EQ(plain.size(), 2000u);  // the budget is never below 2000, whatever the cap
  const std::size_t overhead = hook::spill_unwritable_text(5000, SPILL, "").size();
  // The notice is measured with an empty piece, and the piece then fills the rest of the budget
  // exactly: 2000 minus the overhead.
  EXPECT_EQ(plain, hook::spill_unwritable_text(5000, SPILL, text.substr(0, 2000 - overhead)));
  EXPECT_EQ(hook::inline_what_fits(text, SPILL, 3000, hook::plain_wrapper).size(), 3000u);

  // Quotes double under escaping: the piece is halved until the envelope fits.
  const std::string quotes(5000, '"');
  const std::string line = hook::inline_what_fits(quotes, SPILL, 1800, hook::pretool_envelope);
  EXPECT_LE(line.size(), 2000u);
  const std::string context = context_of(line);
  // The notice reports the original 5000 bytes and still ends with a run of quotes before its
  // closing tag.
  EXPECT_NE(context.find("bytes=\"5000\""), std::string::npos);
  EXPECT_NE(context.find("\"\"\"\"\"\"\"\"\"\"\n</zaru_spill_unwritable>"), std::string::npos);

  // A spill path that would leave no room is cut, marked, to leave half the budget: the notice
  // still fits and still carries the delivery's head.
  const std::string huge_path = "/h/" + std::string(3000, 'p');
  for (const auto wrapper : {hook::plain_wrapper, hook::pretool_envelope}) {
    const std::string out = hook::inline_what_fits(text, huge_path, 1800, wrapper);
    EXPECT_LE(out.size(), 2000u);
    const std::string notice = wrapper == hook::plain_wrapper ? out : context_of(out);
    // The path keeps its start and ends with the three-byte marker before the tag closes, and at
    // least 500 bytes of the body still follow.
    EXPECT_NE(notice.find(" spill_path=\"/h/ppp"), std::string::npos) << notice;
    EXPECT_NE(notice.find("p\xE2\x80\xA6\">\n"), std::string::npos) << notice;
    EXPECT_NE(notice.find("\n" + std::string(500, 'm')), std::string::npos) << notice;
  }
}

TEST(Emission, PlainFitsOrSpills) {
  RecordingEnv empty;
  // Empty text emits nothing and still counts as success.
  EXPECT_TRUE(hook::emit_capped_plain(empty, "", SPILL));
  EXPECT_EQ(count_ops(empty, "emit"), 0u);

  RecordingEnv fits;
  EXPECT_TRUE(hook::emit_capped_plain(fits, "small body", SPILL));
  EXPECT_EQ(fits.emitted, "small body");
  EXPECT_TRUE(fits.files.empty());

  RecordingEnv over;
  over.cap = 5;
  over.spills = {"/h/.claude/zaru-drain-s-1600000000000-1.txt"};
  // A cap of 5 makes the 10-byte body overflow. The file holds the whole body, the emitted pointer
  // gives its size and path, and the body itself is never inlined.
  EXPECT_TRUE(hook::emit_capped_plain(over, "abcdefghij", SPILL));
  EXPECT_EQ(over.files.at(SPILL), "abcdefghij");
  EXPECT_EQ(over.emitted, hook::fit_overflow_pointer(over.spills, 5, 10, SPILL));
  EXPECT_NE(over.emitted.find("bytes=\"10\""), std::string::npos);
  EXPECT_NE(over.emitted.find("spilled_to=\"" + SPILL + "\""), std::string::npos);
  EXPECT_EQ(over.emitted.find("abcdefghij"), std::string::npos);
  EXPECT_EQ(over.ops(), (std::vector<std::string>{"write_file", "emit"}));

  RecordingEnv pointer_fits;
  pointer_fits.spills = over.spills;
  const std::string text(5000, 'w');
  // 5000 bytes exceeds the default 1800 cap. The pointer stays within that cap and names the
  // earlier spill recorded in env.spills.
  EXPECT_TRUE(hook::emit_capped_plain(pointer_fits, text, SPILL));
  EXPECT_LE(pointer_fits.emitted.size(), 1800u);
  EXPECT_NE(pointer_fits.emitted.find("An earlier delivery in this session also spilled to a file "
                                      "you may not have read yet: " +
                                      over.spills[0]),
            std::string::npos);
}

TEST(Emission, PlainWithoutASpillFileInlinesWhatFits) {
  RecordingEnv env;
  env.cap = 200;
  env.writes_fail = true;
  const std::string text = lines(100, 50);
  // A failed write makes the call return false, but output is still produced. Cap 200 means the
  // 2000-byte floor governs the inlined cut.
  EXPECT_FALSE(hook::emit_capped_plain(env, text, SPILL));
  EXPECT_EQ(env.logs, (std::vector<std::string>{
                          "claude-kiv hook: SPILL WRITE FAILED (" + SPILL +
                          ") — 5000 bytes had no file to land in; inlining what fits instead"}));
  EXPECT_EQ(env.emitted, hook::inline_what_fits(text, SPILL, 200, hook::plain_wrapper));
  EXPECT_LE(env.emitted.size(), 2000u);
  EXPECT_GT(env.emitted.size(), 1500u);
  EXPECT_NE(env.emitted.find("spool.db"), std::string::npos);
  EXPECT_NE(env.emitted.find("bytes=\"5000\""), std::string::npos);
  EXPECT_EQ(count_ops(env, "emit"), 1u);
}

// A failed emit returns false on both the fitting and the spilled paths. Empty pretool text
// returns true because nothing is emitted.
TEST(Emission, FailedOutputIsAFailedEmission) {
  RecordingEnv fits;
  fits.emits_fail = true;
  EXPECT_FALSE(hook::emit_capped_plain(fits, "small body", SPILL));
  RecordingEnv over;
  over.emits_fail = true;
  EXPECT_FALSE(hook::emit_capped_plain(over, std::string(5000, 'w'), SPILL));
  RecordingEnv pretool;
  pretool.emits_fail = true;
  EXPECT_FALSE(hook::emit_capped_pretool(pretool, "x", SPILL));
  RecordingEnv empty;
  empty.emits_fail = true;
  EXPECT_TRUE(hook::emit_capped_pretool(empty, "", SPILL));
}

TEST(Emission, PretoolIsOneJsonLine) {
  RecordingEnv fits;
  const std::string text = tricky_text();
  EXPECT_TRUE(hook::emit_capped_pretool(fits, text, SPILL));
  EXPECT_EQ(fits.emitted, hook::pretool_envelope(text));
  EXPECT_EQ(context_of(fits.emitted), text);
  EXPECT_TRUE(util::ends_with(fits.emitted, "}}\n"));

  RecordingEnv empty;
  EXPECT_TRUE(hook::emit_capped_pretool(empty, "", SPILL));
  EXPECT_EQ(count_ops(empty, "emit"), 0u);

  // The raw text fits but its envelope does not: the raw text is spilled.
  RecordingEnv envelope_over;
  // 1500 quotes are under the 1800 cap raw but escape to more than 3000 bytes, so the pretool path
  // measures the envelope, not the raw text.
  const std::string quotes(1500, '"');
  EXPECT_TRUE(hook::emit_capped_pretool(envelope_over, quotes, SPILL));
  EXPECT_EQ(envelope_over.files.at(SPILL), quotes);
  // The pointer is built with no earlier spills, cap 1800 and the 1500 raw bytes, and is still one
  // JSON line.
  EXPECT_EQ(envelope_over.emitted, hook::fit_overflow_pointer_pretool({}, 1800, 1500, SPILL));
  EXPECT_NE(context_of(envelope_over.emitted).find("(1500 message bytes)"), std::string::npos);
  EXPECT_EQ(std::count(envelope_over.emitted.begin(), envelope_over.emitted.end(), '\n'), 1);
}

TEST(Emission, PretoolWithoutASpillFile) {
  RecordingEnv env;
  env.writes_fail = true;
  // Each backslash escapes to two, so the inlined piece must shrink to keep the envelope within
  // 2000 bytes. It still ends with backslashes before the closing tag.
  const std::string text(6000, '\\');
  EXPECT_FALSE(hook::emit_capped_pretool(env, text, SPILL));
  EXPECT_EQ(env.logs.size(), 1u);
  EXPECT_TRUE(util::starts_with(
      env.logs[0], "claude-kiv hook: SPILL WRITE FAILED (" + SPILL + ") — 6000 bytes"));
  EXPECT_LE(env.emitted.size(), 2000u);
  const std::string context = context_of(env.emitted);
  EXPECT_TRUE(util::starts_with(context, "<zaru_spill_unwritable bytes=\"6000\""));
  EXPECT_NE(context.find("spool.db"), std::string::npos);
  EXPECT_NE(context.find("\\\\\\\\\n</zaru_spill_unwritable>"), std::string::npos);
}

// The effects of each over-cap path, in order: the spill is written first, a failed write is
// logged, and output comes last.
TEST(Emission, OverCapPathsWriteBeforeTheyEmit) {
  using Emit = void (*)(RecordingEnv&, const std::string&);
  struct Row {
    std::string name;
    bool writes_fail;
    Emit emit;
    std::vector<std::string> ops;
  };
  const std::vector<Row> rows = {
      {"plain spilled",
       false,
       [](RecordingEnv& e, const std::string& t) { hook::emit_capped_plain(e, t, SPILL); },
       {"write_file", "emit"}},
      {"plain unwritable",
       true,
       [](RecordingEnv& e, const std::string& t) { hook::emit_capped_plain(e, t, SPILL); },
       {"write_file", "log", "emit"}},
      {"pretool spilled",
       false,
       [](RecordingEnv& e, const std::string& t) { hook::emit_capped_pretool(e, t, SPILL); },
       {"write_file", "emit"}},
      {"pretool unwritable",
       true,
       [](RecordingEnv& e, const std::string& t) { hook::emit_capped_pretool(e, t, SPILL); },
       {"write_file", "log", "emit"}},
      {"brief spilled",
       false,
       [](RecordingEnv& e, const std::string& t) { hook::emit_capped_brief(e, t, SPILL); },
       {"write_file", "emit"}},
      {"brief unwritable",
       true,
       [](RecordingEnv& e, const std::string& t) { hook::emit_capped_brief(e, t, SPILL); },
       {"write_file", "log", "emit"}},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    env.writes_fail = r.writes_fail;
    // 3000 bytes is over the default 1800 cap on every path, so each row takes its over-cap
    // branch.
    r.emit(env, std::string(3000, 'z'));
    EXPECT_EQ(env.ops(), r.ops) << r.name;
  }
}

TEST(Emission, BriefWithinTheCap) {
  RecordingEnv env;
  const std::string brief = lines(30, 60);  // exactly the cap
  EXPECT_TRUE(brief.size() == 1800u);
  hook::emit_capped_brief(env, brief, SPILL);
  // The brief is exactly 1800 bytes and is emitted whole even though its envelope is longer. The
  // brief cap is measured on the text, unlike the pretool cap.
  EXPECT_EQ(env.emitted, hook::session_start_envelope(brief));
  EXPECT_TRUE(env.files.empty());

  RecordingEnv empty;
  hook::emit_capped_brief(empty, "", SPILL);
  EXPECT_EQ(count_ops(empty, "emit"), 0u);
}

TEST(Emission, BriefOverTheCapPointsAtItsSpill) {
  RecordingEnv env;
  env.spills = {"/h/.claude/zaru-drain-s-1600000000000-1.txt"};
  const std::string brief = lines(100, 60);
  // A 6000-byte brief is written whole to the file and gets a single emit, whose context starts
  // with the head lines and ends with a notice naming the path and the earlier spill.
  hook::emit_capped_brief(env, brief, SPILL);
  EXPECT_EQ(env.files.at(SPILL), brief);
  EXPECT_EQ(count_ops(env, "write_file"), 1u);
  EXPECT_EQ(count_ops(env, "emit"), 1u);
  EXPECT_TRUE(util::ends_with(env.emitted, "\"}}\n"));
  const std::string context = context_of(env.emitted);
  EXPECT_TRUE(util::starts_with(context, "line 0 "));
  EXPECT_NE(context.find("CONTEXT TRUNCATED"), std::string::npos);
  EXPECT_NE(context.find("with the Read tool:\n    " + SPILL + "\n"), std::string::npos);
  EXPECT_NE(context.find("An earlier delivery"), std::string::npos);
  EXPECT_EQ(context.find("line 99 "), std::string::npos);
  EXPECT_LE(context.size(), 1800u - 16);
  // The head ends on a whole line just before the tail.
  EXPECT_NE(context.find("x\n\n\u26A0\uFE0F CONTEXT TRUNCATED"), std::string::npos);
}

TEST(Emission, BriefWithoutASpillFileKeepsTheEssentials) {
  RecordingEnv env;
  env.writes_fail = true;
  const std::string brief = lines(100, 60);
  // The log gives the brief's 6000 bytes. The context keeps the head, warns that the file could
  // not be written and gives no Read tool instruction.
  hook::emit_capped_brief(env, brief, SPILL);
  EXPECT_EQ(env.logs, (std::vector<std::string>{
                          "claude-kiv hook: SPILL WRITE FAILED (" + SPILL +
                          ") — the 6000 -byte brief had no file to land in; only the essentials "
                          "prefix reaches this session"}));
  const std::string context = context_of(env.emitted);
  EXPECT_TRUE(util::starts_with(context, "line 0 "));
  EXPECT_NE(context.find("COULD NOT BE WRITTEN"), std::string::npos);
  EXPECT_EQ(context.find("Read tool"), std::string::npos);
  const auto tail = context.find("\n\n\u26A0\uFE0F");
  ASSERT_NE(tail, std::string::npos);
  // The tail, from its blank line to the end, is a fixed 356 bytes.
  EXPECT_EQ(context.size() - tail, 356u);
  EXPECT_TRUE(util::ends_with(context, "before acting on this session."));
}

}  // namespace hook_context_emission_test
