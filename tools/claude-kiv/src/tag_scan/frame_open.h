// Where a frame opens, as each of its three readers decides it. The rules differ on purpose:
// - The hook's renderer (`render_frame_open`) takes every "<EVENT" in the core's delivery text as
//   a frame's start, whatever follows the name: nothing that may be a frame's head is passed
//   over, and a damaged one is shown under the frame checks rather than dropped.
// - Digest's extraction (`extract_block_open`) cuts blocks back out of a hook's output, where a
//   tag opens only as a whole name (white space or ">" after it): "<EVENTS" is not a frame, nor
//   is a longer name that begins with a block's.
// - Translate's envelope (`envelope_opens_frame`) is one delivery; it counts as a frame with
//   attributes only when, past leading white space, it begins "<EVENT " (only such a frame
//   names the sender a park stub needs).
#pragma once

#include <cstddef>
#include <string_view>

namespace tag_scan {

// The offset of the first "<EVENT" at or after `from`; npos when there is none.
std::size_t render_frame_open(std::string_view text, std::size_t from = 0);
// The offset of the first `open` at or after `from` that a tab, line feed, space or ">"
// follows; npos when there is none.
std::size_t extract_block_open(std::string_view text, std::string_view open, std::size_t from);
// True when the text, past leading white space, opens a frame with attributes ("<EVENT ").
bool envelope_opens_frame(std::string_view text);

}  // namespace tag_scan
