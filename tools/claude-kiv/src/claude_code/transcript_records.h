// Claude Code's session transcript: one JSON record a line. What the adapter reads of a record,
// in one place: which records are the agent's messages and the texts in them, what triggered a
// compaction, and which record is the session-limit banner.
//
// Two readings stand side by side, each for its reader. The parsed readers (a whole line read
// into a value) serve the hook, which reads a few lines at a transcript's end and takes a line
// with invalid UTF-8 with those bytes replaced. The scanned readers (no value built) serve
// digest, which streams whole transcripts, walks past the bulk it never reads, and skips a line
// that is not strict UTF-8 JSON.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace claude_code {

// Record `type`s; a message record's `message`.`role` matches its type.
inline constexpr std::string_view RECORD_USER = "user";
inline constexpr std::string_view RECORD_ASSISTANT = "assistant";
inline constexpr std::string_view RECORD_ATTACHMENT = "attachment";
// The `subtype` of the record a compaction leaves.
inline constexpr std::string_view COMPACT_BOUNDARY = "compact_boundary";
// Content item `type`s.
inline constexpr std::string_view ITEM_TEXT = "text";
inline constexpr std::string_view ITEM_TOOL_USE = "tool_use";

// A record whose `message` the agent wrote, or the user: its type and its message's role agree.
inline bool is_assistant_message(std::string_view type, std::string_view role) {
  return type == RECORD_ASSISTANT && role == RECORD_ASSISTANT;
}
inline bool is_user_message(std::string_view type, std::string_view role) {
  return type == RECORD_USER && role == RECORD_USER;
}

// Parsed readers: one line each (not JSON: no answer).

// Appends the non-empty `text` items of the line's assistant message to `out`, in order.
void append_assistant_texts(std::string_view line, std::vector<std::string>& out);
// The same over JSON lines. Lines that are not JSON, and invalid UTF-8 inside them, never stop
// the reading.
std::vector<std::string> assistant_texts_from_jsonl(std::string_view text);
// What a line tells of a compaction. Only the record a compaction leaves answers, with its
// `compactMetadata`.`trigger` ("manual", "auto"; absent when it carries none).
struct CompactTrigger {
  bool is_compact_record = false;
  std::optional<std::string> trigger;
  bool operator==(const CompactTrigger&) const = default;
};
CompactTrigger compact_record_trigger(std::string_view line);
// What a line tells of the session limit. Only an assistant record answers: whether it is the
// session-limit banner (an API error whose content holds the banner text).
enum class SessionLimitRecord { NotAssistant, NotBanner, Banner };
SessionLimitRecord assistant_record_session_limit(std::string_view line);

// Scanned readers: over a line util::is_json accepted, or a value cut from one.

struct ScannedRecord {
  std::string type;  // empty when missing or not a string
  std::optional<std::string> timestamp;
  std::optional<std::string_view> attachment;
  std::optional<std::string_view> message;
};
ScannedRecord scan_record(std::string_view line);

struct ScannedMessage {
  std::string role;  // empty when missing or not a string
  std::optional<std::string_view> content;
};
// Absent when the message is not an object.
std::optional<ScannedMessage> scan_message(std::string_view message);

// One item of a message's `content` array (anything else: every member absent).
struct ScannedItem {
  std::optional<std::string> type;
  std::optional<std::string_view> text, name, input;
};
ScannedItem scan_item(std::string_view item);
// The text of an assistant message's item, when it is a text item with a non-empty text.
std::optional<std::string> assistant_item_text(const ScannedItem& item);

}  // namespace claude_code
