/*
 * Implements the three frame-opening rules by plain substring search. The renderer uses a bare
 * find. The extractor retries past any match whose name goes on. The envelope uses a prefix test
 * after leading white space.
 */
#include "tag_scan/frame_open.h"

#include "tag_scan/block_names.h"
#include "util/text.h"

namespace tag_scan {

namespace {

bool ends_tag_name(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const char c = text[at];
  return c == '\t' || c == '\n' || c == ' ' || c == '>';
}

}  // namespace

std::size_t render_frame_open(std::string_view text, std::size_t from) {
  return text.find(FRAME_OPEN, from);
}

// Example: for open "<EVENT" in "<EVENTS <EVENT>", the first hit is followed by 'S', so the search
// resumes after it and returns 8. A match at the very end of the text never counts.
std::size_t extract_block_open(std::string_view text, std::string_view open, std::size_t from) {
  for (;;) {
    const auto at = text.find(open, from);
    if (at == std::string_view::npos || ends_tag_name(text, at + open.size())) return at;
    from = at + open.size();
  }
}

bool envelope_opens_frame(std::string_view text) {
  const std::string_view t = util::trim_start(text);
  return t.starts_with(FRAME_OPEN) && t.substr(FRAME_OPEN.size()).starts_with(' ');
}

}  // namespace tag_scan
