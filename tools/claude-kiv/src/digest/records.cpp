/*
 * Turns a transcript into digest records in one pass. extract_records feeds each line to an
 * Extraction, which scans only the members it needs, routes attachment, user and assistant records
 * to their handlers, and writes each record through the caller's RecordOut. A typed turn that is a
 * stub is held in pending_ instead of written, and frames from delivery-hook attachments that
 * follow join it. The next user or assistant message record, or the transcript's end, flushes it
 * as one input record. A hook attachment is parsed into a value only when its span starts with
 * '{'.
 */
#include "digest/records.h"

#include "claude_code/transcript_records.h"
#include "digest/clean.h"
#include "digest/extract_frames.h"
#include "stub/stub.h"
#include "tag_scan/spill_pointer.h"
#include "util/json_scan.h"
#include "util/text.h"

namespace digest {

using util::for_each_element;
using util::is_json;
using util::string_value;

// Tried in this order for a tool call's one-line argument; the first key with non-empty scalar
// text wins.
const std::array<std::string_view, 11> TOOL_ARG_KEYS = {
    "file_path", "path",   "notebook_path", "command",     "pattern",       "query",
    "url",       "prompt", "old_string",    "description", "subagent_type",
};

namespace {

// How a transcript records the output of a hook that succeeded.
constexpr std::string_view HOOK_SUCCESS_ATTACHMENT = "hook_success";

// Counts an input record before handing it to the sink, then writes it as one compact JSON line
// ending in a line feed.
class Writer {
 public:
  Writer(const RecordOut& out, ExtractStats& stats) : out_(out), stats_(stats) {}

  bool input(std::string text, const std::optional<std::string>& ts) {
    ++stats_.inputs;
    return emit(digest_record("input", std::move(text), std::nullopt, ts));
  }
  bool emit(const util::Json& record) { return out_(util::dump_compact(record) + "\n"); }

 private:
  const RecordOut& out_;
  ExtractStats& stats_;
};

}  // namespace

// Missing members are left out rather than set to null, and an empty timestamp is dropped like a
// missing one.
util::Json digest_record(std::string_view role, const std::optional<std::string>& text,
                         const std::optional<util::Json>& tool,
                         const std::optional<std::string>& ts) {
  util::Json record = {{"role", role}};
  if (text) record["text"] = *text;
  if (tool) record["tool"] = *tool;
  if (ts && !ts->empty()) record["ts"] = *ts;
  return record;
}

bool is_delivery_hook(std::string_view hook_name) {
  // A prefix match, so a hook name with more after these words counts as a delivery hook too.
  return hook_name.starts_with("UserPromptSubmit") || hook_name.starts_with("PreToolUse");
}

bool is_delivery_hook_success(const util::Json& attachment) {
  const std::string* type = util::json_string_member(attachment, "type");
  const std::string* hook = util::json_string_member(attachment, "hookName");
  return type != nullptr && *type == HOOK_SUCCESS_ATTACHMENT && hook != nullptr &&
         is_delivery_hook(*hook);
}

std::optional<std::string> hook_attachment_text(const util::Json& attachment) {
  // Content comes first: a non-blank string as it is, or its string elements joined by line feeds
  // with other elements skipped.
  if (const util::Json* content = util::json_member(attachment, "content")) {
    if (content->is_string()) {
      const auto& s = content->get_ref<const std::string&>();
      if (!util::is_blank(s)) return s;
    } else if (content->is_array()) {
      std::string joined;
      bool first = true;
      for (const auto& item : *content) {
        if (!item.is_string()) continue;
        if (!first) joined += '\n';
        joined += item.get_ref<const std::string&>();
        first = false;
      }
      if (!util::is_blank(joined)) return joined;
    }
  }
  const std::string* stdout_text = util::json_string_member(attachment, "stdout");
  if (stdout_text == nullptr) return std::nullopt;
  const std::string_view trimmed = util::trim(*stdout_text);
  if (trimmed.empty()) return std::nullopt;
  // Otherwise trimmed stdout: ' {"hookSpecificOutput":{"additionalContext":"x"}} ' gives "x".
  if (const auto doc = util::parse_json(trimmed)) {
    if (const util::Json* out = util::json_member(*doc, "hookSpecificOutput")) {
      if (const std::string* ctx = util::json_string_member(*out, "additionalContext")) return *ctx;
    }
  }
  // Stdout that is not JSON, or is JSON without a string additionalContext, comes back whole as
  // trimmed text.
  return std::string(trimmed);
}

// Strings, booleans and numbers become text (true gives "true"); null, arrays and objects give
// none.
std::optional<std::string> scalar_text(const util::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return util::dump_compact(value);
  return std::nullopt;
}

std::string tool_arg(const util::Json& input) {
  if (!input.is_object()) return "";
  for (const auto key : TOOL_ARG_KEYS) {
    if (const util::Json* v = util::json_member(input, key)) {
      auto text = scalar_text(*v);
      if (text && !text->empty()) return *text;
    }
  }
  // With no listed key giving text, the first member in the object's iteration order that does is
  // taken; failing that, the whole input as compact JSON.
  for (const auto& [key, value] : input.items()) {
    auto text = scalar_text(value);
    if (text && !text->empty()) return *text;
  }
  return util::dump_compact(input);
}

util::Result<std::uint64_t> flush_pending_input(const RecordOut& out,
                                                std::optional<PendingInput>& pending) {
  if (!pending) return std::uint64_t{0};
  // The turn is taken out before writing, so pending is cleared even when the write fails.
  PendingInput turn = std::move(*pending);
  pending.reset();
  // Delivered frames replace the stub; only with no frames does the stub stand as the input.
  // Frames {"a","b"} give "a\n\nb".
  std::string text = turn.frames.empty() ? std::move(turn.stub) : util::join(turn.frames, "\n\n");
  // Written straight to the sink, not through Writer, so the caller adds the returned 1 to its
  // input count.
  if (!out(util::dump_compact(digest_record("input", std::move(text), std::nullopt, turn.ts)) +
           "\n")) {
    return util::Error{"cannot write the digest records"};
  }
  return std::uint64_t{1};
}

namespace {

// The transcript's state between lines: the counters and the stub turn held back.
class Extraction {
 public:
  Extraction(const RecordOut& out, const SpillReader& read_spill)
      : out_(out), read_spill_(read_spill), writer_(out, stats_) {}

  // False when a record could not be written.
  bool line(std::string_view raw) {
    const std::string_view text = util::trim(raw);
    // Blank lines and lines is_json rejects are skipped before counting, so entries counts only
    // JSON lines.
    if (text.empty() || !is_json(text)) return true;
    ++stats_.entries;
    const auto record = claude_code::scan_record(text);
    const std::optional<std::string>& ts = record.timestamp;

    if (record.type == claude_code::RECORD_ATTACHMENT) return attachment(record.attachment, ts);
    if (!record.message) return true;
    const auto message = claude_code::scan_message(*record.message);
    if (!message) return true;
    // Type and role must agree; a message record whose role differs from its type is passed over
    // and does not flush a waiting stub.
    if (claude_code::is_user_message(record.type, message->role)) return user(message->content, ts);
    if (claude_code::is_assistant_message(record.type, message->role)) {
      return assistant(message->content, ts);
    }
    return true;
  }

  util::Result<ExtractStats> finish() {
    // The end of the transcript flushes a stub still waiting for its frames.
    if (!flush()) return write_error();
    return stats_;
  }

  static util::Error write_error() { return util::Error{"cannot write the digest records"}; }

 private:
  bool flush() {
    const auto n = flush_pending_input(out_, pending_);
    if (!n) return false;
    stats_.inputs += n.value();
    return true;
  }

  bool attachment(std::optional<std::string_view> span, const std::optional<std::string>& ts) {
    std::vector<std::string> frames;
    // Only an object span is parsed; any other attachment, or one that is not a delivery-hook
    // success, gives no frames.
    if (span && span->starts_with('{')) {
      const auto att = util::parse_json(*span);
      if (att && is_delivery_hook_success(*att)) {
        if (const auto text = hook_attachment_text(*att)) frames = delivered_frames(*text);
      }
    }
    // Frames arriving while a stub waits join that turn instead of standing as inputs of their
    // own; attachments never flush the stub.
    if (pending_) {
      for (auto& f : frames) pending_->frames.push_back(std::move(f));
      return true;
    }
    // With no stub waiting, each frame is its own input record carrying the attachment's
    // timestamp.
    for (auto& f : frames) {
      if (!writer_.input(std::move(f), ts)) return false;
    }
    return true;
  }

  // A context that went to a spill file in whole delivered what the file holds. Once the file is
  // gone (swept, or the transcript copied elsewhere) the pointer is all that is left of the
  // delivery: it stands as the input, so the turn is not lost from the record.
  std::vector<std::string> delivered_frames(std::string_view context) const {
    auto frames = extract_frames(context);
    // The pointer is sought only when a reader was given; frames found in the context itself come
    // before those from the spill file.
    const auto spill = read_spill_ ? tag_scan::spill_pointer_path(context) : std::nullopt;
    if (!spill) return frames;
    const auto spilled = read_spill_(*spill);
    if (!spilled) {
      // The whole trimmed context, pointer included, is added after the frames already found in
      // it.
      frames.emplace_back(util::trim(context));
      return frames;
    }
    for (auto& f : extract_frames(*spilled)) frames.push_back(std::move(f));
    return frames;
  }

  bool user(std::optional<std::string_view> content, const std::optional<std::string>& ts) {
    // Any user record ends a waiting stub turn before its own content is read, even a record with
    // no content.
    if (!flush()) return false;
    if (!content) return true;
    if (auto s = string_value(*content)) {
      if (s->empty()) return true;
      // A non-empty string counts as typed even when cleaning leaves nothing of it.
      ++stats_.typed;
      auto t = clean_user_text(*s);
      if (!t) return true;
      if (stub::is_stub(*t)) {
        // pending_ was just emptied by the flush, so this stub is the only one waiting for the
        // delivery that follows.
        pending_ = PendingInput{{}, std::move(*t), ts};
        return true;
      }
      return writer_.input(std::move(*t), ts);
    }
    bool ok = true;
    // In array content each text item is its own typed turn, written at once; stubs are not held
    // back here.
    for_each_element(*content, [&](std::string_view span) {
      // Once a write has failed, the remaining items are passed over.
      if (!ok) return;
      const auto item = claude_code::scan_item(span);
      if (item.type != claude_code::ITEM_TEXT) return;
      ++stats_.typed;
      const auto s = util::member_string(item.text);
      if (!s) return;
      if (auto t = clean_user_text(*s)) ok = writer_.input(std::move(*t), ts);
    });
    return ok;
  }

  bool assistant(std::optional<std::string_view> content, const std::optional<std::string>& ts) {
    if (!flush()) return false;
    if (!content) return true;
    bool ok = true;
    for_each_element(*content, [&](std::string_view span) {
      if (!ok) return;
      const auto item = claude_code::scan_item(span);
      if (item.type == claude_code::ITEM_TEXT) {
        if (const auto s = claude_code::assistant_item_text(item)) {
          ok = writer_.emit(digest_record("agent", *s, std::nullopt, ts));
        }
      } else if (item.type == claude_code::ITEM_TOOL_USE) {
        // Tool input that is missing or does not parse gives an empty arg, and a missing name
        // gives an empty name.
        const auto parsed = item.input ? util::parse_json(*item.input) : std::nullopt;
        util::Json tool = {{"arg", parsed ? tool_arg(*parsed) : std::string()},
                           {"name", util::member_string(item.name).value_or("")}};
        ok = writer_.emit(digest_record("tool", std::nullopt, tool, ts));
      }
    });
    return ok;
  }

  const RecordOut& out_;
  const SpillReader& read_spill_;
  ExtractStats stats_;
  Writer writer_;
  std::optional<PendingInput> pending_;
};

}  // namespace

util::Result<ExtractStats> extract_records(LineReader& in, const RecordOut& out,
                                           const SpillReader& read_spill) {
  Extraction extraction(out, read_spill);
  std::string_view line;
  while (in.next(line)) {
    if (!extraction.line(line)) return Extraction::write_error();
  }
  // A failed read returns without finish(), so a stub still waiting is not written.
  if (in.failed()) return util::Error{"the transcript could not be read to its end"};
  return extraction.finish();
}

}  // namespace digest
