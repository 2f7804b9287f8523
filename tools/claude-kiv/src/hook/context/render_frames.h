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

// The drained park files, each one delivery: its first frame renders as `render_frames` renders
// it, and anything but white space after that frame becomes a frame-integrity notice that shows
// it defanged, never a message of its own. The files' outputs are joined by "\n".
std::string render_parked(const std::vector<std::string>& files);
std::string render_parked_file(std::string_view file);
// One line behind the drained park telling that `left` more messages stay parked for a drain of
// their own (a drain takes a bounded share of the park), and at least that many when `unread`
// more park files were not looked into.
std::string parked_remainder_notice(std::size_t left, std::size_t unread = 0);
// Where a parked delivery's first frame ends (the whole text when it has no complete one).
std::size_t first_frame_end(std::string_view file);
// The file's own frame, what other readers of the park may take as a frame: the first one when
// it opens the file (past white space) and is whole; else the empty text.
std::string_view parked_first_frame(std::string_view file);

// Notice for the tag spans that were not legal attribute names.
std::string refused_spans_notice(const std::vector<std::string>& spans);
// "- " and the span escaped, so a refused span can never open a tag.
std::string refused_span_line(std::string_view span);

}  // namespace hook
