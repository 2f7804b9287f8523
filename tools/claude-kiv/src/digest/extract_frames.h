// The delivered blocks inside a hook's output: EVENT frames and the hook's message, mnemonics,
// trust-warning, seal and wake-directive blocks, each cut out whole, in document order.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace digest {

struct FrameTag {
  std::string_view open;
  std::string_view close;
};

// Scanned in this order; notice tags (overflow, integrity, reachability) are not deliveries.
extern const std::array<FrameTag, 6> FRAME_TAGS;

std::vector<std::string> extract_frames(std::string_view text);

}  // namespace digest
