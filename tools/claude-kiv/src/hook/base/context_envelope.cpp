/*
 * Builds the single JSON line a hook prints to hand context to Claude Code, escaping the text by
 * hand so the line is valid JSON whatever bytes the text holds. envelope writes the fixed frame
 * around the event name and the escaped text. The two public wrappers each fix the event name.
 */
#include "hook/base/context_envelope.h"

#include "util/text.h"

namespace hook {

namespace {

std::string envelope(std::string_view event, std::string_view text) {
  // An empty text yields an empty string, so nothing at all is printed.
  if (text.empty()) return {};
  std::string out = R"({"hookSpecificOutput":{"hookEventName":")";
  out += event;
  out += R"(","additionalContext":")";
  // The event name is inserted unescaped; only the text goes through json_escape.
  out += json_escape(text);
  out += "\"}}\n";
  return out;
}

}  // namespace

std::string json_escape(std::string_view text) {
  std::string out;
  // The extra eighth leaves room for some escaping before the string must grow.
  out.reserve(text.size() + text.size() / 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // Multi-byte characters pass unchanged; a stray byte becomes U+FFFD so the line stays JSON.
      util::append_utf8(out, util::next_char(text, i));
      continue;
    }
    ++i;
    switch (byte) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u";
          out += util::hex_digits(byte, 4);
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out;
}

std::string session_start_envelope(std::string_view text) { return envelope("SessionStart", text); }

std::string pretool_envelope(std::string_view text) { return envelope("PreToolUse", text); }

}  // namespace hook
