// Turns the core's delivery text (EVENT frames) into the session's context blocks. Damage is
// never fatal and never silent: whatever survives is shown inside a frame-integrity notice.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hook {

// Each frame's annotation blocks, then its `zaru_messages` block; all blocks joined by "\n".
// Text with no frame and no orphaned tail renders as the empty text.
std::string render_frames(std::string_view text);

// Notice for a cut frame, counting and showing the fragment as given.
std::string truncated_frame_notice(std::string_view fragment);
// Notice for the tag spans that were not legal attribute names.
std::string refused_spans_notice(const std::vector<std::string>& spans);
// "- " and the span escaped, so a refused span can never open a tag.
std::string refused_span_line(std::string_view span);

// Writes the "<" of any "<zaru_", "</zaru_", "<kiv_", "</kiv_", "<EVENT" or "</EVENT" in a
// decoded body as "&lt;", so a sender's text cannot close its own block and open one that looks
// like ours. Everything else is left as decoded.
std::string defang_body(std::string_view decoded);

}  // namespace hook
