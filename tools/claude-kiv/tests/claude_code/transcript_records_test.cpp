#include "claude_code/transcript_records.h"

#include <gtest/gtest.h>

#include <cstring>

#include "digest/records.h"
#include "hook/legs/transcript_tags.h"
#include "hook/legs/transcript_tail.h"
#include "util/json.h"
#include "util/json_scan.h"
#include "util/text.h"

namespace {

using Texts = std::vector<std::string>;

std::string nested(std::size_t levels, std::string_view inner) {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

std::string assistant_line(std::string_view content) {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + std::string(content) +
         "}}";
}

// Lines that have tripped or could trip a reader of the record.
std::vector<std::string> tricky_lines() {
  const std::string banner = "You've hit your session limit \xC2\xB7 resets 7:50pm";
  std::vector<std::string> lines = {
      assistant_line(R"([{"type":"text","text":"hi"},{"type":"text","text":""}])"),
      assistant_line(R"([{"type":"thinking","thinking":"hm"},{"type":"text","text":"  "}])"),
      assistant_line(R"([{"type":"tool_use","name":"Bash","input":{"command":"ls"}}])"),
      assistant_line(R"("plain string")"),
      assistant_line(R"([])"),
      assistant_line(R"([1,"x",null,[],{"text":"untyped"},{"type":"text","text":7}])"),
      assistant_line(
          R"([{"type":"text","text":"a","type":"other"},{"type":"other","type":"text","text":"b"}])"),
      R"({"type":"user","message":{"role":"user","content":"assistant?"}})",
      R"({"type":"assistant","message":{"role":"user","content":[{"type":"text","text":"no"}]}})",
      R"({"type":"user","message":{"role":"assistant","content":[{"type":"text","text":"no"}]}})",
      R"({"type":"assistant","message":"assistant"})",
      R"({"type":"assistant","message":["assistant"]})",
      R"({"type":"assistant"})",
      R"({"message":{"role":"assistant","content":[{"type":"text","text":"untyped"}]}})",
      R"({"type":"user","type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"last type"}]}})",
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"first"}]},"message":{"role":"assistant","content":[{"type":"text","text":"second"}]}})",
      R"({"t\u0079pe":"assistant","message":{"r\u006fle":"assistant","content":[{"type":"t\u0065xt","t\u0065xt":"escaped keys"}]}})",
      R"({"type":"\u0061ssistant","message":{"role":"\u0061ssistant","content":[{"type":"text","text":"escaped values"}]}})",
      assistant_line(R"([{"type":"text","text":"caf)"
                     "\xE9"
                     R"("}])"),
      assistant_line(R"([{"type":"text","text":"ok"}],"other":")"
                     "\xFF\xFE"
                     R"(")"),
      assistant_line(
          R"([{"type":"text","text":"lone \ud83d half"},{"type":"text","text":"\ude00 low"}])"),
      assistant_line(R"([{"type":"text","text":"pair \ud83d\ude00 and \ud83d\\ude00"}])"),
      assistant_line(R"([{"type":"text","text":"nul \u0000 escaped"}])"),
      assistant_line(R"([{"type":"text","text":"esc \" \\ \/ \b \f \n \r \t \u00e9"}])"),
      assistant_line(R"([{"type":"text","text":"raw nul after"}])") + std::string(1, '\0') + "junk",
      assistant_line(R"([{"type":"text","text":"raw nul inside )") + std::string(1, '\0') + "\"}]",
      "\xEF\xBB\xBF" + assistant_line(R"([{"type":"text","text":"bom"}])"),
      assistant_line(R"([{"type":"text","text":"trailing"}])") + "x",
      assistant_line(R"([{"type":"text","text":"two"}])") + assistant_line("[]"),
      assistant_line(R"([{"type":"text","text":"torn")"),
      assistant_line(R"([{"type":"text","text":"deep ok"},)" + nested(509, "1") + "]"),
      assistant_line(R"([{"type":"text","text":"too deep"},)" + nested(510, "1") + "]"),
      assistant_line(R"([{"type":"text","text":"too deep, empty"},)" + nested(510, "") + "]"),
      nested(600, "") + "assistant",
      assistant_line(R"([{"type":"text","text":"huge number"}],"n":1e400,"m":-1e99999)"),
      assistant_line(R"([{"type":"text","text":"bad number"}],"n":01)"),
      assistant_line(R"([{"type":"text","text":"control	tab"}])"),
      assistant_line(R"([{"type":"text","text":"bad \x escape"}])"),
      assistant_line(R"([{"type":"text","text":"short \u12 escape"}])"),
      "  \t" + assistant_line(R"([{"type":"text","text":"spaced"}])") + " \t",
      assistant_line(R"([{"type":"text","text":")" + std::string(1 << 20, 'w') + "\"}]"),
      "not json assistant",
      "",
      "assistant",
      // The session-limit banner and near misses.
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"type":"text","text":")" +
          banner + R"("}]}})",
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"text":"  )" + banner +
          R"("}]}})",
      R"({"type":"assistant","isApiErrorMessage":"true","message":{"content":[{"type":"text","text":")" +
          banner + R"("}]}})",
      R"({"type":"assistant","isApiErrorMessage":1,"message":{"content":[{"type":"text","text":")" +
          banner + R"("}]}})",
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":")" + banner + R"("}})",
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"type":"text","text":"I read: )" +
          banner + R"("}]}})",
      R"({"type":"assistant","isApiErrorMessage":true})",
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"role":"assistant","content":[{"type":"text","text":")" +
          banner + R"("}]}})",
      // Compaction records and near misses.
      R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"auto","preTokens":1}})",
      R"({"subtype":"compact_boundary","compactMetadata":{"trigger":"manual"}})",
      R"({"subtype":"compact_boundary","compactMetadata":{"trigger":7}})",
      R"({"subtype":"compact_boundary","compactMetadata":"auto"})",
      R"({"subtype":"compact_boundary"})",
      R"({"subtype":"compact_\u0062oundary","compactMetadata":{"trigger":"auto"}})",
      R"({"x":{"subtype":"compact_boundary","compactMetadata":{"trigger":"auto"}}})",
      R"({"subtype":"compact_boundary","compactMetadata":{"trigger":"auto"}})"
      "x",
      R"({"subtype":"compact_boundary","compactMetadata":{"trigger":"caf)"
      "\xE9"
      R"("}})",
      R"({"type":"attachment","attachment":{"content":"subtype compact_boundary, trigger auto"}})",
  };
  return lines;
}

// What the old digest made of one line: the texts of its agent records.
Texts digest_agent_texts(const std::string& line) {
  std::string text = line + "\n";
  auto pos = std::make_shared<std::size_t>(0);
  digest::LineReader in([text, pos](char* buf, std::size_t size) {
    const std::size_t n = std::min(size, text.size() - *pos);
    std::memcpy(buf, text.data() + *pos, n);
    *pos += n;
    return std::optional<std::size_t>(n);
  });
  Texts out;
  const auto r = digest::extract_records(in, [&](std::string_view rec) {
    const auto j = util::parse_json(rec);
    if (j && util::json_string_is(util::json_member(*j, "role"), "agent")) {
      out.push_back((*j)["text"].get<std::string>());
    }
    return true;
  });
  EXPECT_TRUE(r);
  return out;
}

// The scanned readers' texts of a line, read as digest reads one.
Texts scanned_assistant_texts(std::string_view raw) {
  Texts out;
  const std::string_view line = util::trim(raw);
  if (line.empty() || !util::is_json(line)) return out;
  const auto record = claude_code::scan_record(line);
  if (record.type == claude_code::RECORD_ATTACHMENT || !record.message) return out;
  const auto message = claude_code::scan_message(*record.message);
  if (!message || !claude_code::is_assistant_message(record.type, message->role)) return out;
  if (!message->content) return out;
  util::for_each_element(*message->content, [&](std::string_view item) {
    if (auto t = claude_code::assistant_item_text(claude_code::scan_item(item))) {
      out.push_back(std::move(*t));
    }
  });
  return out;
}

Texts parsed_assistant_texts(std::string_view line) {
  Texts out;
  claude_code::append_assistant_texts(util::trim(line), out);
  return out;
}

void expect_same(const std::string& line) {
  SCOPED_TRACE(util::quote(line.substr(0, 300)));
  const std::string_view trimmed = util::trim(line);
  EXPECT_EQ(parsed_assistant_texts(line), hook::assistant_texts_from_jsonl(line));
  EXPECT_EQ(claude_code::compact_record_trigger(trimmed).value_or(std::nullopt),
            hook::last_compact_trigger(trimmed));
  EXPECT_EQ(claude_code::assistant_record_is_session_limit(trimmed).value_or(false),
            hook::last_assistant_is_session_limit(trimmed));
  EXPECT_EQ(scanned_assistant_texts(line), digest_agent_texts(line));
}

TEST(TranscriptRecords, DifferentialAgainstTheOldReaders) {
  for (const auto& line : tricky_lines()) {
    if (line.find('\n') != std::string::npos) continue;
    expect_same(line);
    if (line.size() > 300) continue;
    // Every torn form of the line, and every byte of it spoilt.
    for (std::size_t n = 0; n < line.size(); ++n) {
      expect_same(line.substr(0, n));
      for (const char bad : {'\0', '"', '\\', '{', ']', '\xC3', '\xFF', ' '}) {
        std::string spoilt = line;
        spoilt[n] = bad;
        expect_same(spoilt);
      }
    }
  }
}

}  // namespace
