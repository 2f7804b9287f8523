// The forms in which a hook hands context text to Claude Code: one `hookSpecificOutput` JSON line
// naming the event, with the text as its additional context.
#pragma once

#include <string>
#include <string_view>

namespace hook {

// JSON string content (without the quotes) that reads back to exactly the text.
std::string json_escape(std::string_view text);

// One `hookSpecificOutput` line ending in a line feed; empty for an empty text.
std::string session_start_envelope(std::string_view text);
std::string pretool_envelope(std::string_view text);

}  // namespace hook
