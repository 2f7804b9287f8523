#include "digest/extract_frames.h"

#include <algorithm>

#include "tag_scan/block_names.h"
#include "tag_scan/frame_open.h"

namespace digest {

const std::array<FrameTag, 6> FRAME_TAGS = {{
    {tag_scan::FRAME_OPEN, tag_scan::FRAME_CLOSE},
    {tag_scan::MESSAGES_BLOCK.open(), tag_scan::MESSAGES_BLOCK.close()},
    {tag_scan::MNEMONICS_BLOCK.open(), tag_scan::MNEMONICS_BLOCK.close()},
    {tag_scan::TRUST_WARNING_BLOCK.open(), tag_scan::TRUST_WARNING_BLOCK.close()},
    {tag_scan::SEAL_BLOCK.open(), tag_scan::SEAL_BLOCK.close()},
    // What a woken session was told to do: the turn's input, as a delivered message is.
    {tag_scan::WAKE_BLOCK.open(), tag_scan::WAKE_BLOCK.close()},
}};

std::vector<std::string> extract_frames(std::string_view text) {
  std::vector<std::pair<std::size_t, std::string_view>> spans;
  for (const auto& tag : FRAME_TAGS) {
    std::size_t pos = 0;
    for (;;) {
      // Only a whole tag name opens a block: "<EVENTS" or "<EVENT-PART" do not.
      const auto start = tag_scan::extract_block_open(text, tag.open, pos);
      if (start == std::string_view::npos) break;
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
