#include "util/flags.h"

namespace util {

Result<FlagValues> parse_flags(const std::vector<std::string>& items,
                               std::span<const std::string_view> flags) {
  FlagValues parsed;
  parsed.values.resize(flags.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    std::size_t k = 0;
    while (k < flags.size() && flags[k] != item) ++k;
    if (k < flags.size()) {
      parsed.values[k] = i + 1 < items.size() ? std::optional(items[++i]) : std::nullopt;
      continue;
    }
    if (item == "-h" || item == "--help") {
      parsed.help = true;
      return parsed;
    }
    return Error{"unknown arg: " + item};
  }
  return parsed;
}

}  // namespace util
