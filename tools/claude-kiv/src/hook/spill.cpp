#include "hook/spill.h"

#include "util/text.h"

namespace hook {

std::optional<std::string> spill_stem(std::string_view name) {
  // Split at "-" from the right into at most three pieces; the leftmost is the rest.
  const auto last = name.rfind('-');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(0, last);
  if (last > 0) {
    const auto second = name.rfind('-', last - 1);
    if (second != std::string_view::npos) rest = name.substr(0, second);
  }
  if (rest.empty() || !util::starts_with(rest, "zaru-drain-")) return std::nullopt;
  return std::string(rest) + "-";
}

}  // namespace hook
