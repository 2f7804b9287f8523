// What counts as a message stub. Translate types the stubs (and parks the messages); the hook
// recognises the stubs (and drains the park).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tag_scan/tag_scan.h"

namespace stub {

inline constexpr std::string_view WAKE_STUB = "<wake/>";
// What an armed wake without a directive of its own proceeds with: the hook parks it and answers
// the wake stub with it, and translate types it for a `wake_arm` without one.
inline constexpr std::string_view DEFAULT_WAKE_DIRECTIVE = "Proceed with next steps";

bool is_stub(std::string_view text);
bool is_wake_stub(std::string_view text);
bool is_msg_stub(std::string_view text);

// "<msg from=\"X\"/>" when the envelope's first frame has a sender and a non-blank body.
std::optional<std::string> msg_stub(const tag_scan::Envelope& envelope);

}  // namespace stub
