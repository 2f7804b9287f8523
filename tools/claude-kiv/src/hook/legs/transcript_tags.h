// The pure half of the transcript scan: which complete lines a read holds, and the `>>commune<<`
// passages among the agent's texts in them (claude_code::assistant_texts_from_jsonl).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hook {

inline constexpr std::string_view COMMUNE_MARKER = ">>commune<<";

// The body of a text that opens with the commune marker (after leading white space), with its
// own leading white space removed; a marker later in the text is ordinary prose.
std::optional<std::string> commune_payload(std::string_view text);

struct DispatchPlan {
  std::vector<std::string> communes;  // in the order of the texts they came from
};
DispatchPlan plan_dispatch(const std::vector<std::string>& texts);

// The text through its last line feed, and that prefix's length in bytes; ("", 0) without one.
struct LinePrefix {
  std::string_view text;
  std::size_t length = 0;
};
LinePrefix complete_line_prefix(std::string_view text);

}  // namespace hook
