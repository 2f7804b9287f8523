/*
 * Checks two readers of transcript JSONL lines against each other. One is the hook's
 * assistant_texts_from_jsonl, compact_record_trigger and assistant_record_session_limit. The other
 * is digest's scanned path (scan_record, scan_message, scan_item, assistant_item_text), put
 * together by scanned_assistant_texts as digest uses it. tricky_rows lists edge-case lines with
 * what each reader answers, and TrickyLines runs all four readers on every row, then on every
 * prefix cut short of the first "}}", which must answer nothing.
 */
#include "claude_code/transcript_records.h"

#include <gtest/gtest.h>

#include "util/json_scan.h"
#include "util/text.h"

namespace claude_code_transcript_records_test {

using Texts = std::vector<std::string>;
using Trigger = claude_code::CompactTrigger;
using Limit = claude_code::SessionLimitRecord;

// Only a record typed assistant whose message role is also assistant and whose content is an array
// gives texts; each text item with non-empty text is kept as it is, so "  " stays. Unparsable
// lines are skipped and CRLF endings are tolerated.
TEST(TranscriptRecords, AssistantTexts) {
  const std::string user = R"({"type":"user","message":{"role":"user","content":"assistant?"}})";
  const std::string mixed =
      R"({"type":"assistant","message":{"role":"assistant","content":[)"
      R"({"type":"thinking","thinking":"hm"},{"type":"text","text":"hi"},)"
      R"({"type":"tool_use","name":"Bash","input":{}},{"type":"text","text":""},)"
      R"({"type":"text","text":"  "}]}})";
  const std::string result =
      R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"x"}]}})";
  const std::string plain =
      R"({"type":"assistant","message":{"role":"assistant","content":"plain string"}})";
  const std::string wrong_role =
      R"({"type":"assistant","message":{"role":"user","content":[{"type":"text","text":"no"}]}})";
  const std::vector<std::pair<std::string, Texts>> rows = {
      {"not json\n{\"type\":\"user\"}\n", {}},
      {"", {}},
      {user + "\n" + mixed + "\r\n" + result + "\n", {"hi", "  "}},
      {plain + "\n" + wrong_role + "\n\n   \n", {}},
      // A stray byte inside a text is replaced, never a reason to drop the line.
      {R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"caf)"
       "\xE9"
       R"("}]}})",
       {"caf\xEF\xBF\xBD"}},
  };
  for (const auto& [text, want] : rows) {
    EXPECT_EQ(claude_code::assistant_texts_from_jsonl(text), want) << text;
  }
}

// For example nested(2, "1") is "[[1]]"; the depth rows use it to build lines just under and just
// over the nesting limit.
std::string nested(std::size_t levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Wraps content in an assistant record whose role matches, so only the content varies between
// rows.
std::string assistant_line(std::string_view content) {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + std::string(content) +
         "}}";
}

// The scanned readers' texts of a line, read as digest reads one.
Texts scanned_assistant_texts(std::string_view raw) {
  Texts out;
  // Trimmed first, so the surrounding spaces and tabs in the "spaced" row do not fail the JSON
  // check.
  const std::string_view line = util::trim(raw);
  // The whole line must validate before any scanning, so torn lines and lines with trailing junk
  // answer nothing here.
  if (line.empty() || !util::is_json(line)) return out;
  const auto record = claude_code::scan_record(line);
  // Attachment records are skipped even when they carry a message.
  if (record.type == claude_code::RECORD_ATTACHMENT || !record.message) return out;
  const auto message = claude_code::scan_message(*record.message);
  // Type and role together decide whether the record is the agent's, as in the hook's reading.
  if (!message || !claude_code::is_assistant_message(record.type, message->role)) return out;
  if (!message->content) return out;
  // Each element of the content array is scanned as an item; assistant_item_text decides which
  // items give text.
  util::for_each_element(*message->content, [&](std::string_view item) {
    if (auto t = claude_code::assistant_item_text(claude_code::scan_item(item))) {
      out.push_back(std::move(*t));
    }
  });
  return out;
}

// A row that is not a readable assistant record keeps the default banner, and one that is not a
// compact record keeps the default trigger, as every torn prefix does.
struct Row {
  std::string line;
  Texts texts;                     // the agent's texts, as both readings take them
  std::optional<Texts> scanned{};  // digest's, where its reading differs from the hook's
  Trigger trigger{};               // a compact record's answer
  Limit banner{};                  // an assistant record's answer
};

// Lines that have tripped or could trip a reader of the record, with what each reading answers.
// The rows with `scanned` are where the two readings part: the hook's filter looks for the raw
// word, and it mends what digest skips (invalid UTF-8, a NUL after the value, a byte-order mark),
// while digest takes a line whose deepest level past the limit is an empty one.
std::vector<Row> tricky_rows() {
  // Banner rows answer Banner only with isApiErrorMessage as the boolean true (not "true" or 1),
  // content as an array, and an item whose text opens with this, after optional spaces; a role is
  // not needed, and an untyped item is accepted.
  const std::string banner = "You've hit your session limit \xC2\xB7 resets 7:50pm";
  // A compact_boundary record whose metadata is missing, not an object, or holds a non-string
  // trigger still counts as a compact record, just without a trigger.
  const Trigger none_carried{.is_compact_record = true, .trigger = std::nullopt};
  // A carried trigger has invalid UTF-8 replaced with U+FFFD, as the caf row shows.
  const auto carried = [](std::string trigger) {
    return Trigger{.is_compact_record = true, .trigger = std::move(trigger)};
  };
  constexpr Limit no_banner = Limit::NotBanner;
  return {
      {assistant_line(R"([{"type":"text","text":"hi"},{"type":"text","text":""}])"),
       {"hi"},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"thinking","thinking":"hm"},{"type":"text","text":"  "}])"),
       {"  "},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"tool_use","name":"Bash","input":{"command":"ls"}}])"),
       {},
       {},
       {},
       no_banner},
      {assistant_line(R"("plain string")"), {}, {}, {}, no_banner},
      {assistant_line(R"([])"), {}, {}, {}, no_banner},
      {assistant_line(R"([1,"x",null,[],{"text":"untyped"},{"type":"text","text":7}])"),
       {},
       {},
       {},
       no_banner},
      {assistant_line(
           R"([{"type":"text","text":"a","type":"other"},{"type":"other","type":"text","text":"b"}])"),
       {"b"},
       {},
       {},
       no_banner},
      {R"({"type":"user","message":{"role":"user","content":"assistant?"}})", {}},
      {R"({"type":"assistant","message":{"role":"user","content":[{"type":"text","text":"no"}]}})",
       {},
       {},
       {},
       no_banner},
      {R"({"type":"user","message":{"role":"assistant","content":[{"type":"text","text":"no"}]}})",
       {}},
      {R"({"type":"assistant","message":"assistant"})", {}, {}, {}, no_banner},
      {R"({"type":"assistant","message":["assistant"]})", {}, {}, {}, no_banner},
      {R"({"type":"assistant"})", {}, {}, {}, no_banner},
      {R"({"message":{"role":"assistant","content":[{"type":"text","text":"untyped"}]}})", {}},
      {R"({"type":"user","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"last type"}]}})",
       {"last type"},
       {},
       {},
       no_banner},
      {R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"first"}]},"message":{"role":"assistant","content":[{"type":"text","text":"second"}]}})",
       {"second"},
       {},
       {},
       no_banner},
      {R"({"t\u0079pe":"assistant","message":{"r\u006fle":"assistant","content":[{"type":"t\u0065xt","t\u0065xt":"escaped keys"}]}})",
       {"escaped keys"},
       {},
       {},
       no_banner},
      {R"({"type":"\u0061ssistant","message":{"role":"\u0061ssistant","content":[{"type":"text","text":"escaped values"}]}})",
       {},
       Texts{"escaped values"}},
      {assistant_line(R"([{"type":"text","text":"caf)"
                      "\xE9"
                      R"("}])"),
       {"caf\xEF\xBF\xBD"},
       Texts{},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"ok"}],"other":")"
                      "\xFF\xFE"
                      R"(")"),
       {"ok"},
       Texts{},
       {},
       no_banner},
      {assistant_line(
           R"([{"type":"text","text":"lone \ud83d half"},{"type":"text","text":"\ude00 low"}])"),
       {"lone \xEF\xBF\xBD half", "\xEF\xBF\xBD low"},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"pair \ud83d\ude00 and \ud83d\\ude00"}])"),
       {"pair \xF0\x9F\x98\x80 and \xEF\xBF\xBD\\ude00"},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"nul \u0000 escaped"}])"),
       {std::string("nul \0 escaped", 13)},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"esc \" \\ \/ \b \f \n \r \t \u00e9"}])"),
       {"esc \" \\ / \b \f \n \r \t \xC3\xA9"},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"raw nul after"}])") + std::string(1, '\0') +
           "junk",
       {"raw nul after"},
       Texts{},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"raw nul inside )") + std::string(1, '\0') + "\"}]",
       {}},
      {"\xEF\xBB\xBF" + assistant_line(R"([{"type":"text","text":"bom"}])"),
       {"bom"},
       Texts{},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"trailing"}])") + "x", {}},
      {assistant_line(R"([{"type":"text","text":"two"}])") + assistant_line("[]"), {}},
      {assistant_line(R"([{"type":"text","text":"torn")"), {}},
      {assistant_line(R"([{"type":"text","text":"deep ok"},)" + nested(509, "1") + "]"),
       {"deep ok"},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"too deep"},)" + nested(510, "1") + "]"), {}},
      {assistant_line(R"([{"type":"text","text":"too deep, empty"},)" + nested(510, "") + "]"),
       {},
       Texts{"too deep, empty"}},
      {nested(600, "") + "assistant", {}},
      {assistant_line(R"([{"type":"text","text":"huge number"}],"n":1e400,"m":-1e99999)"),
       {"huge number"},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":"bad number"}],"n":01)"), {}},
      {assistant_line(R"([{"type":"text","text":"control	tab"}])"), {}},
      {assistant_line(R"([{"type":"text","text":"bad \x escape"}])"), {}},
      {assistant_line(R"([{"type":"text","text":"short \u12 escape"}])"), {}},
      {"  \t" + assistant_line(R"([{"type":"text","text":"spaced"}])") + " \t",
       {"spaced"},
       {},
       {},
       no_banner},
      {assistant_line(R"([{"type":"text","text":")" + std::string(1 << 20, 'w') + "\"}]"),
       {std::string(1 << 20, 'w')},
       {},
       {},
       no_banner},
      {"not json assistant", {}},
      {"", {}},
      {"assistant", {}},
      // The session-limit banner and near misses.
      {R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"type":"text","text":")" +
           banner + R"("}]}})",
       {},
       {},
       {},
       Limit::Banner},
      {R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"text":"  )" +
           banner + R"("}]}})",
       {},
       {},
       {},
       Limit::Banner},
      {R"({"type":"assistant","isApiErrorMessage":"true","message":{"content":[{"type":"text","text":")" +
           banner + R"("}]}})",
       {},
       {},
       {},
       no_banner},
      {R"({"type":"assistant","isApiErrorMessage":1,"message":{"content":[{"type":"text","text":")" +
           banner + R"("}]}})",
       {},
       {},
       {},
       no_banner},
      {R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":")" + banner + R"("}})",
       {},
       {},
       {},
       no_banner},
      {R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"type":"text","text":"I read: )" +
           banner + R"("}]}})",
       {},
       {},
       {},
       no_banner},
      {R"({"type":"assistant","isApiErrorMessage":true})", {}, {}, {}, no_banner},
      {R"({"type":"assistant","isApiErrorMessage":true,"message":{"role":"assistant","content":[{"type":"text","text":")" +
           banner + R"("}]}})",
       {banner},
       {},
       {},
       Limit::Banner},
      // Compaction records and near misses.
      {R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"auto","preTokens":1}})",
       {},
       {},
       carried("auto")},
      {R"({"subtype":"compact_boundary","compactMetadata":{"trigger":"manual"}})",
       {},
       {},
       carried("manual")},
      {R"({"subtype":"compact_boundary","compactMetadata":{"trigger":7}})", {}, {}, none_carried},
      {R"({"subtype":"compact_boundary","compactMetadata":"auto"})", {}, {}, none_carried},
      {R"({"subtype":"compact_boundary"})", {}, {}, none_carried},
      {R"({"subtype":"compact_\u0062oundary","compactMetadata":{"trigger":"auto"}})", {}},
      {R"({"x":{"subtype":"compact_boundary","compactMetadata":{"trigger":"auto"}}})", {}},
      {R"({"subtype":"compact_boundary","compactMetadata":{"trigger":"auto"}})"
       "x",
       {}},
      {R"({"subtype":"compact_boundary","compactMetadata":{"trigger":"caf)"
       "\xE9"
       R"("}})",
       {},
       {},
       carried("caf\xEF\xBF\xBD")},
      {R"({"type":"attachment","attachment":{"content":"subtype compact_boundary, trigger auto"}})",
       {}},
  };
}

// The trigger and banner readers get the line already trimmed, while the two text readers trim it
// themselves.
void expect_answers(std::string_view line, const Texts& texts, const Texts& scanned,
                    const Trigger& trigger, Limit banner) {
  EXPECT_EQ(claude_code::assistant_texts_from_jsonl(line), texts);
  EXPECT_EQ(scanned_assistant_texts(line), scanned);
  EXPECT_EQ(claude_code::compact_record_trigger(util::trim(line)), trigger);
  EXPECT_EQ(claude_code::assistant_record_session_limit(util::trim(line)), banner);
}

TEST(TranscriptRecords, TrickyLines) {
  for (const auto& row : tricky_rows()) {
    // Only the first 300 bytes are quoted, so the 1 MiB row keeps the trace readable.
    SCOPED_TRACE(util::quote(row.line.substr(0, 300)));
    expect_answers(row.line, row.texts, row.scanned.value_or(row.texts), row.trigger, row.banner);
    // A line cut before its record closes (a torn last line) answers nothing.
    const auto closes = row.line.find("}}");
    // Rows over 300 bytes or without "}}" are not cut, which keeps the loop over prefixes short.
    if (row.line.size() > 300 || closes == std::string::npos) continue;
    for (std::size_t n = 0; n <= closes; ++n) {
      expect_answers(std::string_view(row.line).substr(0, n), {}, {}, {}, {});
    }
  }
}

}  // namespace claude_code_transcript_records_test
