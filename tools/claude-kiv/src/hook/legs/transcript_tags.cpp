/*
 * Picks the commune passages out of agent texts, keeping their order, and trims a read to its
 * complete lines so a cursor never moves past a partial line.
 */
#include "hook/legs/transcript_tags.h"

#include "util/text.h"

namespace hook {

std::optional<std::string> commune_payload(std::string_view text) {
  const std::string_view rest = util::trim_start(text);
  if (!util::starts_with(rest, COMMUNE_MARKER)) return std::nullopt;
  return std::string(util::trim_start(rest.substr(COMMUNE_MARKER.size())));
}

DispatchPlan plan_dispatch(const std::vector<std::string>& texts) {
  DispatchPlan plan;
  for (const auto& t : texts) {
    if (auto body = commune_payload(t)) plan.communes.push_back(std::move(*body));
  }
  return plan;
}

LinePrefix complete_line_prefix(std::string_view text) {
  const auto nl = text.rfind('\n');
  if (nl == std::string_view::npos) return {};
  // For "a\nb" the prefix is "a\n", of length 2.
  return {text.substr(0, nl + 1), nl + 1};
}

}  // namespace hook
