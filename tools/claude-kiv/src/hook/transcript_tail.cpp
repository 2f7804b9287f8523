/*
 * Answers two questions about the end of a JSON-lines session transcript: the trigger of its
 * newest compaction record, and whether its newest assistant record is a session-limit error
 * banner. Both walk the lines from the last with any_line_from_end and stop at the first matching
 * record. The HookEnv variants read the whole file from byte 0 on each call and make it valid
 * UTF-8 before the walk.
 */
#include "hook/transcript_tail.h"

#include "claude_code/session_limit.h"
#include "util/json.h"
#include "util/text.h"

namespace hook {

namespace {

// Calls `visit` with each line from the last to the first (a CR before the LF dropped) until it
// answers true; answers whether one did.
template <class Visit>
bool any_line_from_end(std::string_view text, Visit visit) {
  // A trailing newline makes an empty line the first visited: "a\nb\n" visits "", "b", then "a".
  // An empty text visits one empty line.
  std::size_t end = text.size();
  while (true) {
    const auto nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit(line)) return true;
    if (nl == std::string_view::npos) return false;
    end = nl;
  }
}

bool banner_among(const util::Json* content) {
  if (content == nullptr || !content->is_array()) return false;
  for (const auto& block : *content) {
    const util::Json* text = util::json_member(block, "text");
    if (text != nullptr && text->is_string() &&
        claude_code::is_session_limit_text(text->get_ref<const std::string&>())) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> whole_file(HookEnv& env, const std::string& path) {
  if (path.empty()) return std::nullopt;
  auto read = env.read_from(path, 0);
  if (!read) return std::nullopt;
  return util::to_valid_utf8(read->bytes);
}

}  // namespace

std::optional<std::string> last_compact_trigger(std::string_view transcript) {
  std::optional<std::string> trigger;
  any_line_from_end(transcript, [&](std::string_view line) {
    // A cheap filter first: most lines never mention a compaction.
    if (line.find("compact_boundary") == std::string_view::npos) return false;
    // A line that mentions the word but does not parse as such a record is passed over, and the
    // walk goes on.
    const auto record = util::parse_json(line);
    if (!record || !util::json_string_is(util::json_member(*record, "subtype"), "compact_boundary"))
      return false;
    const util::Json* meta = util::json_member(*record, "compactMetadata");
    const util::Json* value = meta == nullptr ? nullptr : util::json_member(*meta, "trigger");
    // The newest compaction record decides alone: without a string trigger the answer is absent,
    // and older records are not consulted.
    if (value != nullptr && value->is_string()) trigger = value->get<std::string>();
    return true;
  });
  return trigger;
}

bool last_assistant_is_session_limit(std::string_view transcript) {
  bool banner = false;
  any_line_from_end(transcript, [&](std::string_view line) {
    if (line.find("assistant") == std::string_view::npos) return false;
    const auto record = util::parse_json(line);
    if (!record || !util::json_string_is(util::json_member(*record, "type"), "assistant"))
      return false;
    // Only the newest assistant record is judged. It counts only when isApiErrorMessage is exactly
    // true and one of its content blocks has a string text that is a session-limit text.
    const util::Json* api_error = util::json_member(*record, "isApiErrorMessage");
    const util::Json* message = util::json_member(*record, "message");
    banner = api_error != nullptr && *api_error == true && message != nullptr &&
             banner_among(util::json_member(*message, "content"));
    return true;
  });
  return banner;
}

std::optional<std::string> compact_trigger(HookEnv& env, const std::string& path) {
  const auto text = whole_file(env, path);
  return text ? last_compact_trigger(*text) : std::nullopt;
}

bool transcript_tail_is_session_limit(HookEnv& env, const std::string& path) {
  const auto text = whole_file(env, path);
  return text && last_assistant_is_session_limit(*text);
}

}  // namespace hook
