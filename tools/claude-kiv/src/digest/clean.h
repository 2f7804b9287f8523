// What a typed user turn meant, without Claude Code's wrapping: a local slash command becomes
// its command line, local-command caveats go, and reminder blocks at either end go.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace digest {

// The text between the first `open` and the first `close` after it.
std::optional<std::string_view> text_between(std::string_view text, std::string_view open,
                                             std::string_view close);
// Every complete open...close span removed; an unmatched opening keeps the rest.
std::string strip_spans(std::string_view text, std::string_view open, std::string_view close);
// Trimmed, with <system-reminder> blocks removed from its two ends only.
std::string_view strip_boundary_reminders(std::string_view text);
// "<command-name>/model</command-name>...<command-args>opus</command-args>" -> "/model opus".
std::optional<std::string> collapse_command_triple(std::string_view text);
// Absent when nothing of the user's own is left.
std::optional<std::string> clean_user_text(std::string_view text);

}  // namespace digest
