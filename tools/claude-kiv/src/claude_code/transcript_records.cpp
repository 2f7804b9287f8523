/*
 * Reads Claude Code transcript lines, one JSON record per line. Each parser first looks for a
 * known constant anywhere in the raw line and parses only when it is present. The parsed record
 * must then carry the matching fields, so a mere mention inside message text is filtered out after
 * parsing. The scan_ functions instead pull raw member spans with util::member_spans, without
 * building a JSON tree.
 */
#include "claude_code/transcript_records.h"

#include "claude_code/session_limit.h"
#include "util/json.h"
#include "util/json_scan.h"
#include "util/text.h"

namespace claude_code {

namespace {

// Any block whose text is a string opening with the banner counts, whatever its type; content that
// is not an array never does.
bool banner_among(const util::Json* content) {
  if (content == nullptr || !content->is_array()) return false;
  for (const auto& block : *content) {
    const util::Json* text = util::json_member(block, "text");
    if (text != nullptr && text->is_string() &&
        is_session_limit_text(text->get_ref<const std::string&>())) {
      return true;
    }
  }
  return false;
}

}  // namespace

void append_assistant_texts(std::string_view line, std::vector<std::string>& out) {
  // Most transcript lines are not the agent's: a cheap filter before any parsing.
  if (line.find(RECORD_ASSISTANT) == std::string_view::npos) return;
  const auto record = util::parse_json(line);
  // Unparsable lines are skipped silently, so one broken line does not stop a scan.
  if (!record) return;
  const util::Json* message = util::json_member(*record, "message");
  if (message == nullptr || !is_assistant_message(util::json_string_or_empty(*record, "type"),
                                                  util::json_string_or_empty(*message, "role"))) {
    return;
  }
  const util::Json* content = util::json_member(*message, "content");
  if (content == nullptr || !content->is_array()) return;
  // Only items of the text type whose text is a non-empty string are kept, in content order.
  for (const auto& item : *content) {
    const util::Json* text = util::json_member(item, "text");
    if (util::json_string_is(util::json_member(item, "type"), ITEM_TEXT) && text != nullptr &&
        text->is_string() && !text->get_ref<const std::string&>().empty()) {
      out.push_back(text->get<std::string>());
    }
  }
}

std::vector<std::string> assistant_texts_from_jsonl(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Each line is trimmed, and blank lines are skipped.
    const std::string_view line = util::trim(text.substr(start, end - start));
    if (!line.empty()) append_assistant_texts(line, out);
    // A last line without a newline is still read, because end falls back to the text's size.
    start = end + 1;
  }
  return out;
}

CompactTrigger compact_record_trigger(std::string_view line) {
  // A cheap filter first: most lines never mention a compaction.
  if (line.find(COMPACT_BOUNDARY) == std::string_view::npos) return {};
  const auto record = util::parse_json(line);
  if (!record || !util::json_string_is(util::json_member(*record, "subtype"), COMPACT_BOUNDARY))
    return {};
  const util::Json* meta = util::json_member(*record, "compactMetadata");
  const std::string* trigger =
      meta == nullptr ? nullptr : util::json_string_member(*meta, "trigger");
  // A compaction record without a string trigger still counts as one, with the trigger left
  // absent.
  if (trigger != nullptr) return {.is_compact_record = true, .trigger = *trigger};
  return {.is_compact_record = true, .trigger = std::nullopt};
}

SessionLimitRecord assistant_record_session_limit(std::string_view line) {
  if (line.find(RECORD_ASSISTANT) == std::string_view::npos)
    return SessionLimitRecord::NotAssistant;
  const auto record = util::parse_json(line);
  if (!record || !util::json_string_is(util::json_member(*record, "type"), RECORD_ASSISTANT))
    return SessionLimitRecord::NotAssistant;
  const util::Json* api_error = util::json_member(*record, "isApiErrorMessage");
  const util::Json* message = util::json_member(*record, "message");
  // Both conditions are required: the record is flagged isApiErrorMessage and its content holds
  // the banner. An ordinary assistant reply quoting the banner is NotBanner.
  const bool banner = api_error != nullptr && *api_error == true && message != nullptr &&
                      banner_among(util::json_member(*message, "content"));
  return banner ? SessionLimitRecord::Banner : SessionLimitRecord::NotBanner;
}

ScannedRecord scan_record(std::string_view line) {
  const auto [type, timestamp, attachment, message] =
      util::member_spans<4>(line, {"type", "timestamp", "attachment", "message"});
  // A missing type becomes "", while a missing timestamp stays absent. Attachment and message are
  // returned as raw spans for later scanning.
  return {util::member_string(type).value_or(""), util::member_string(timestamp), attachment,
          message};
}

std::optional<ScannedMessage> scan_message(std::string_view message) {
  // A message that is not a JSON object, such as a string or null, yields nothing.
  if (!message.starts_with('{')) return std::nullopt;
  const auto [role, content] = util::member_spans<2>(message, {"role", "content"});
  return ScannedMessage{util::member_string(role).value_or(""), content};
}

ScannedItem scan_item(std::string_view item) {
  const auto [type, text, name, input] =
      util::member_spans<4>(item, {"type", "text", "name", "input"});
  return {util::member_string(type), text, name, input};
}

std::optional<std::string> assistant_item_text(const ScannedItem& item) {
  // Non-text items and empty texts both yield nothing, as in append_assistant_texts.
  if (item.type != ITEM_TEXT) return std::nullopt;
  auto text = util::member_string(item.text);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

}  // namespace claude_code
