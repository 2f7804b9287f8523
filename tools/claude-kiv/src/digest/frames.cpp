#include "digest/frames.h"

#include <algorithm>

#include "tag_scan/tag_scan.h"

namespace digest {

const std::array<FrameTag, 6> FRAME_TAGS = {{
    {tag_scan::FRAME_OPEN, tag_scan::FRAME_CLOSE},
    {"<zaru_messages", "</zaru_messages>"},
    {"<zaru_monics", "</zaru_monics>"},
    {"<zaru_trust_warning", "</zaru_trust_warning>"},
    {"<zaru_seal", "</zaru_seal>"},
    // What a woken session was told to do: the turn's input, as a delivered message is.
    {"<zaru_wake", "</zaru_wake>"},
}};

namespace {

// "<EVENT" opens a frame only as a whole tag name: "<EVENTS" or "<EVENT-PART" do not.
bool ends_tag_name(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  const char c = text[at];
  return c == '\t' || c == '\n' || c == ' ' || c == '>';
}

}  // namespace

std::vector<std::string> extract_frames(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string_view>> spans;
  for (const auto& tag : FRAME_TAGS) {
    std::size_t pos = 0;
    for (;;) {
      const auto start = text.find(tag.open, pos);
      if (start == std::string_view::npos) break;
      if (!ends_tag_name(text, start + tag.open.size())) {
        pos = start + tag.open.size();
        continue;
      }
      const auto close = text.find(tag.close, start);
      if (close == std::string_view::npos) break;
      const std::size_t end = close + tag.close.size();
      spans.emplace_back(start, text.substr(start, end - start));
      pos = end;
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<std::string> frames;
  frames.reserve(spans.size());
  for (const auto& [start, span] : spans) frames.emplace_back(span);
  return frames;
}

}  // namespace digest
