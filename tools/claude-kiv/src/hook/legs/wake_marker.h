// The wake marker convention: a commune asks for a wake/clear boundary with "!!wake!!" standing
// in prose. Markers inside code fences or inline code spans are quotations, never requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hook {

inline constexpr std::string_view WAKE_MARKER = "!!wake!!";

// A copy of the same byte length with every byte of fenced blocks and inline code spans blanked.
std::string wake_mask(std::string_view text);
bool has_wake_marker(std::string_view text);
// The trimmed text between the first two real markers; empty with fewer than two.
std::string wake_directive(std::string_view text);
// "matched !!wake!! at byte {p} in [{snippet}]" for the first real marker, for the log.
std::optional<std::string> wake_marker_hit(std::string_view text);
// The text with every control character (C0, DEL, C1) written as one blank, for log lines.
std::string controls_blanked(std::string_view text);
// Stable identity of a commune's trimmed content: SipHash-1-3 (zero keys) as 16 hex digits.
std::string content_hash_hex(std::string_view text);

}  // namespace hook
