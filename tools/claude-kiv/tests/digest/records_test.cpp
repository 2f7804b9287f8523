/*
 * Feeds JSONL transcripts through digest::extract_records and checks the records it writes and the
 * counts it returns. The cases cover input, agent and tool records, stubs taking the frames of the
 * hooks after them, and spill pointers replaced by the file they name. They also cover unreadable
 * lines and failed reads or writes. Each transcript is built from the Json helpers, written one
 * compact line per entry and handed out by reader_over in small pieces, so lines are joined across
 * reads. LineReader is also driven directly for CRLF ends, very long lines and a last line with no
 * newline.
 */
#include "digest/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "hook/context/spill.h"
#include "util/text.h"

namespace digest_records_test {

using digest::ExtractStats;
using util::Json;

// A line reader over a text, handing it out in pieces of `piece` bytes.
digest::LineReader reader_over(const std::string& text, std::size_t piece = 7) {
  // The read position sits behind a shared pointer because the lambda is not mutable and cannot
  // change a plain captured value. It is also shared by any copy of the lambda.
  auto pos = std::make_shared<std::size_t>(0);
  return digest::LineReader([text, pos, piece](char* buf, std::size_t size) {
    // Each read takes the least of the buffer size, the piece size and what is left. A 20-byte
    // text with piece 7 gives 7, 7, 6 and then 0, which ends the input. The broken reader below
    // shows that an empty optional is a failed read instead.
    const std::size_t n = std::min({size, piece, text.size() - *pos});
    std::memcpy(buf, text.data() + *pos, n);
    *pos += n;
    return std::optional<std::size_t>(n);
  });
}

// What one extraction produced: every record written, joined in order, and the stats it returned.
struct Extracted {
  std::string out;
  ExtractStats stats;
};

// The sink keeps each record and returns true so the extraction goes on. If the extraction fails,
// the calling test fails and the stats stay default-constructed.
Extracted extract(const std::vector<Json>& lines) {
  std::string text;
  for (const auto& l : lines) text += util::dump_compact(l) + "\n";
  auto in = reader_over(text);
  Extracted got;
  const auto r = digest::extract_records(in, [&](std::string_view rec) {
    got.out += rec;
    return true;
  });
  EXPECT_TRUE(r);
  if (r) got.stats = r.value();
  return got;
}

// The timestamp is set only when one is given, so rows can test a line with no timestamp.
Json user(const Json& content, const char* ts = nullptr) {
  Json l = {{"type", "user"}, {"message", {{"role", "user"}, {"content", content}}}};
  if (ts != nullptr) l["timestamp"] = ts;
  return l;
}
Json assistant(const Json& content) {
  return {{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", content}}}};
}
Json text_item(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
// An attachment line for a successful hook run. content is the context the hook gave, and
// stdout_text is its raw standard output. Both it and ts are added only when given.
Json hook(const std::string& name, const Json& content, const char* ts = nullptr,
          const char* stdout_text = nullptr) {
  Json att = {{"type", "hook_success"}, {"hookName", name}, {"content", content}};
  if (stdout_text != nullptr) att["stdout"] = stdout_text;
  Json l = {{"type", "attachment"}, {"attachment", att}};
  if (ts != nullptr) l["timestamp"] = ts;
  return l;
}

// Two delivery frames shared by the rows below.
const std::string MSGS = R"(<zaru_messages from="t" id="m7">body</zaru_messages>)";
const std::string EVENT = R"(<EVENT type="notify" from="x">two</EVENT>)";

// Expected output is compact JSON, one record per line, with keys in alphabetical order. Assistant
// text keeps its whitespace and a raw em dash, and thinking is dropped. A tool call records its
// name and tool_arg of its input. Tool results, caveats, reminders and noise lines write nothing.
// Only UserPromptSubmit and PreToolUse hook attachments give frames. Non-empty content is used
// instead of stdout, and a frame present in both is written once. PreToolUse stdout is read as
// JSON, and each frame in its additionalContext becomes its own record.
TEST(Records, TranscriptsToRecords) {
  const struct {
    const char* what;
    std::vector<Json> lines;
    // A stub turn such as <wake/> or a self-closing msg takes the frames of the hooks that follow
    // it. It becomes one input record, joined by blank lines, with the stub's own timestamp. A
    // stub with no frames after it is written as itself. A typed prompt or a list item never takes
    // frames.
    std::string out;
  } rows[] = {
      {"a typed prompt with its time",
       {user("hello", "2026-06-15T10:00:00Z")},
       R"({"role":"input","text":"hello","ts":"2026-06-15T10:00:00Z"})"
       "\n"},
      {"no time, or an empty one",
       {user("a"), user("b", "")},
       "{\"role\":\"input\",\"text\":\"a\"}\n{\"role\":\"input\",\"text\":\"b\"}\n"},
      {"thinking is not written, text is, untrimmed",
       {assistant(Json::array({{{"type", "thinking"}, {"thinking", "x"}}, text_item(" hi \n")}))},
       "{\"role\":\"agent\",\"text\":\" hi \\n\"}\n"},
      {"an em dash stays raw",
       {assistant(Json::array({text_item("a \xE2\x80\x94 b")}))},
       "{\"role\":\"agent\",\"text\":\"a \xE2\x80\x94 b\"}\n"},
      {"a tool call's argument",
       {assistant(Json::array({{{"type", "tool_use"},
                                {"name", "Write"},
                                {"input", {{"file_path", "src/a.rs"}, {"content", "fn"}}}}}))},
       "{\"role\":\"tool\",\"tool\":{\"arg\":\"src/a.rs\",\"name\":\"Write\"}}\n"},
      {"a tool result gives nothing", {user(Json::array({{{"type", "tool_result"}}}))}, ""},
      {"caveat and reminder only",
       {user("<local-command-caveat>c</local-command-caveat>"),
        user("<system-reminder>r</system-reminder>")},
       ""},
      {"noise lines around an agent text",
       {{{"type", "attachment"}, {"attachment", Json::object()}},
        {{"type", "last-prompt"}, {"lastPrompt", "x"}},
        assistant(Json::array({text_item("only this")}))},
       "{\"role\":\"agent\",\"text\":\"only this\"}\n"},
      {"content and stdout with the same frame: once",
       {hook("UserPromptSubmit", EVENT, "t1", EVENT.c_str())},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(EVENT) + ",\"ts\":\"t1\"}\n"},
      {"stdout JSON of a PreToolUse hook",
       {hook("PreToolUse:PowerShell", "", nullptr,
             R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","additionalContext":")"
             R"(<EVENT type=\"a\">1</EVENT><EVENT type=\"b\">2</EVENT>"}})")},
       "{\"role\":\"input\",\"text\":\"<EVENT type=\\\"a\\\">1</EVENT>\"}\n"
       "{\"role\":\"input\",\"text\":\"<EVENT type=\\\"b\\\">2</EVENT>\"}\n"},
      {"a content list, messages block first",
       {hook("UserPromptSubmit", Json::array({MSGS + "\n" + EVENT, 5}))},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(MSGS) + "}\n" +
           "{\"role\":\"input\",\"text\":" + util::dump_compact(EVENT) + "}\n"},
      {"content wins over stdout",
       {hook("UserPromptSubmit", "no frame here", nullptr, EVENT.c_str())},
       ""},
      {"a bare frame on stdout",
       {hook("UserPromptSubmit", "", nullptr, EVENT.c_str())},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(EVENT) + "}\n"},
      {"not delivery hooks, or only a notice",
       {hook("SessionStart:startup", EVENT),
        {{"type", "attachment"},
         {"attachment", {{"type", "hook_additional_context"}, {"content", EVENT}}}},
        hook("UserPromptSubmit", "<zaru_overflow>x</zaru_overflow>")},
       ""},
      {"a stub takes the frames that follow it",
       {user("<msg from=\"t\" id=\"m7\"/>", "ts-stub"), hook("UserPromptSubmit", MSGS, "ts-hook"),
        assistant(Json::array({text_item("ok")}))},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(MSGS) + ",\"ts\":\"ts-stub\"}\n" +
           "{\"role\":\"agent\",\"text\":\"ok\"}\n"},
      {"a stub with no frames, and one at the very end",
       {user("<wake/>"), assistant(Json::array({text_item("ok")})), user("<wake/>")},
       "{\"role\":\"input\",\"text\":\"<wake/>\"}\n{\"role\":\"agent\",\"text\":\"ok\"}\n"
       "{\"role\":\"input\",\"text\":\"<wake/>\"}\n"},
      {"a stub behind a reminder, two hooks joined",
       {user("<system-reminder>noise</system-reminder>\n<wake/>"), hook("UserPromptSubmit", MSGS),
        hook("PreToolUse:Read", EVENT)},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(MSGS + "\n\n" + EVENT) + "}\n"},
      {"a typed prompt never absorbs frames",
       {user("build the thing"), hook("PreToolUse:Read", EVENT)},
       "{\"role\":\"input\",\"text\":\"build the thing\"}\n{\"role\":\"input\",\"text\":" +
           util::dump_compact(EVENT) + "}\n"},
      {"list items are never stubs",
       {user(Json::array({text_item("<wake/>")}))},
       "{\"role\":\"input\",\"text\":\"<wake/>\"}\n"},
  };
  // Each row is its own transcript, so nothing pending from one row reaches the next.
  for (const auto& row : rows) EXPECT_EQ(extract(row.lines).out, row.out) << row.what;
}

// A delivery whose context went to a spill file delivered what the file holds, as long as the
// file is there; only files named as spills are ever opened.
TEST(Records, SpilledDeliveriesAreReadFromTheirSpillFiles) {
  const std::string wake = "<zaru_wake>\nwire the branch\n</zaru_wake>";
  const std::string spill = "/h/.claude/zaru-drain-s1-1700000000000-42.txt";
  const std::string gone = "/h/.claude/zaru-drain-s1-1700000000001-42.txt";
  const std::map<std::string, std::string> spills = {{spill, wake + "\n\n" + MSGS + "\n" + EVENT}};
  std::vector<std::string> opened;
  // Logs every path it is asked for and serves only the one stored spill. Any other path gives
  // nothing, so the final check shows exactly which pointers led to a read.
  const digest::SpillReader read_spill = [&](const std::string& path) {
    opened.push_back(path);
    const auto it = spills.find(path);
    return it == spills.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // Builds the overflow notice naming a spill file, with the same size figures in every row.
  const auto pointer = [](const std::string& path) {
    return hook::overflow_pointer_text(9000, 1800, path, "");
  };
  const struct {
    const char* what;
    std::vector<Json> lines;
    std::string out;
  } rows[] = {
      {"a woken session's directive and messages, spilled",
       {user("<wake/>", "ts-wake"), hook("UserPromptSubmit", pointer(spill), "ts-hook")},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(wake + "\n\n" + MSGS + "\n\n" + EVENT) +
           ",\"ts\":\"ts-wake\"}\n"},
      {"a PreToolUse pointer inside its envelope",
       {hook("PreToolUse:Bash", "", "t",
             hook::overflow_pointer_envelope(9000, 1800, spill, "").c_str())},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(wake) + ",\"ts\":\"t\"}\n" +
           "{\"role\":\"input\",\"text\":" + util::dump_compact(MSGS) + ",\"ts\":\"t\"}\n" +
           "{\"role\":\"input\",\"text\":" + util::dump_compact(EVENT) + ",\"ts\":\"t\"}\n"},
      {"a spill file that is gone leaves its pointer as the input",
       {user("<msg from=\"x\"/>", "ts-stub"), hook("UserPromptSubmit", pointer(gone))},
       "{\"role\":\"input\",\"text\":" + util::dump_compact(util::trim(pointer(gone))) +
           ",\"ts\":\"ts-stub\"}\n"},
      {"a pointer naming another file", {hook("UserPromptSubmit", pointer("/etc/passwd"))}, ""},
      {"a pointer quoted inside a message is not the context",
       {hook("UserPromptSubmit",
             "<zaru_messages from=\"x\">" + pointer(spill) + "</zaru_messages>")},
       "{\"role\":\"input\",\"text\":" +
           util::dump_compact("<zaru_messages from=\"x\">" + pointer(spill) + "</zaru_messages>") +
           "}\n"},
  };
  for (const auto& row : rows) {
    std::string text;
    for (const auto& l : row.lines) text += util::dump_compact(l) + "\n";
    auto in = reader_over(text);
    std::string out;
    // This call passes the spill reader as a third argument, which the other tests leave out.
    ASSERT_TRUE(digest::extract_records(
        in,
        [&](std::string_view rec) {
          out += rec;
          return true;
        },
        read_spill));
    EXPECT_EQ(out, row.out) << row.what;
  }
  // The stored spill is opened once for each of its two pointers, and the gone file once. The
  // /etc/passwd pointer and the pointer quoted inside a message lead to no read at all.
  EXPECT_EQ(opened, (std::vector<std::string>{spill, spill, gone}));
}

// Node cuts a long string inside an emoji and writes the cut half as a lone escape: the line is
// read with U+FFFD in its place, and it counts.
TEST(Records, LoneSurrogateEscapesKeepTheLine) {
  const std::string text =
      R"({"type":"user","message":{"role":"user","content":"cut \ud83d"}})"
      "\n"
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"\ude00x"}]}})"
      "\n";
  auto in = reader_over(text);
  std::string out;
  const auto r = digest::extract_records(in, [&](std::string_view rec) {
    out += rec;
    return true;
  });
  ASSERT_TRUE(r);
  // \xEF\xBF\xBD is U+FFFD in UTF-8. It stands in for both the cut high half and the lone low
  // half.
  EXPECT_EQ(out,
            "{\"role\":\"input\",\"text\":\"cut \xEF\xBF\xBD\"}\n"
            "{\"role\":\"agent\",\"text\":\"\xEF\xBF\xBDx\"}\n");
  // Both lines count as entries, but only the user line as an input, since the other is agent
  // text.
  EXPECT_EQ(r.value().entries, 2u);
  EXPECT_EQ(r.value().inputs, 1u);
}

TEST(Records, CountsWhatWasSeen) {
  // The caveat turn counts as typed though it writes nothing. The list turn is typed and writes
  // its text item, and the system line is only an entry. That gives entries 4, typed 2 and inputs
  // 1.
  const auto got = extract({user("<local-command-caveat>c</local-command-caveat>"),
                            user(Json::array({text_item("x"), {{"type", "tool_result"}}})),
                            {{"type", "system"}},
                            assistant(Json::array({text_item("hi")}))});
  EXPECT_EQ(got.stats.entries, 4u);
  EXPECT_EQ(got.stats.typed, 2u);
  EXPECT_EQ(got.stats.inputs, 1u);
}

TEST(Records, UnreadableLinesAreSkipped) {
  const std::string text =
      "\n   \nnot json\n{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"\xff\"}}\n"
      "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"kept\"}}\r\n"
      "{\"type\":\"assistant\",\"message\":{\"role\":\"assis";
  // Three-byte pieces split every line across several reads.
  auto in = reader_over(text, 3);
  std::string out;
  const auto r = digest::extract_records(in, [&](std::string_view rec) {
    out += rec;
    return true;
  });
  ASSERT_TRUE(r);
  // The blank and whitespace lines, the non-JSON line, the line with a raw \xff byte and the cut
  // final line give nothing. The CRLF line still parses.
  EXPECT_EQ(out, "{\"role\":\"input\",\"text\":\"kept\"}\n");
  // Only the one line that parsed counts as an entry.
  EXPECT_EQ(r.value().entries, 1u);
}

TEST(Records, AFailedReadOrWriteEndsTheExtraction) {
  // A reader that returns an empty optional makes the extraction fail.
  digest::LineReader broken([](char*, std::size_t) { return std::optional<std::size_t>(); });
  EXPECT_FALSE(digest::extract_records(broken, [](std::string_view) { return true; }));
  auto in = reader_over(util::dump_compact(user("a")) + "\n");
  // A sink that returns false for a record also ends the extraction as a failure.
  EXPECT_FALSE(digest::extract_records(in, [](std::string_view) { return false; }));
}

TEST(Records, ToolArguments) {
  const struct {
    Json input;
    std::string arg;
  } rows[] = {
      {{{"command", "ls"}, {"description", "list"}}, "ls"},
      {{{"path", ""}, {"pattern", "TODO"}}, "TODO"},
      {{{"zeta", 3}, {"alpha", Json::array()}, {"beta", false}}, "false"},
      {{{"b", 2.5}}, "2.5"},
      {{{"todos", {{"a", 1}}}}, "{\"todos\":{\"a\":1}}"},
      {"not an object", ""},
      {Json::object(), "{}"},
  };
  for (const auto& row : rows) EXPECT_EQ(digest::tool_arg(row.input), row.arg) << row.input;
}

TEST(Records, LongLinesAndLineEnds) {
  const std::string big(600 * 1024, 'x');
  // The 600 KiB line arrives over several 100 KiB reads and must come back whole. The first line
  // ends in CRLF, and the last has no newline.
  auto in = reader_over("a\r\n" + big + "\nlast", 100 * 1024);
  std::string_view line;
  std::vector<std::string> got;
  while (in.next(line)) got.emplace_back(line);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "a");
  EXPECT_EQ(got[1], big);
  EXPECT_EQ(got[2], "last");
  // Running out of input ends next() without marking the reader failed.
  EXPECT_FALSE(in.failed());
}

}  // namespace digest_records_test
