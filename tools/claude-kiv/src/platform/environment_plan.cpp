// Which variables a child inherits and which it is given, one rule for both systems.
#include <algorithm>

#include "platform/os.h"

namespace platform {

EnvPlan::EnvPlan(const ProcessSpec& spec, NameFold fold) : fold_(fold) {
  std::vector<std::string> removed;
  for (const auto& r : spec.env_remove) removed.push_back(folded(r));
  dropped_ = removed;
  for (const auto& [k, v] : spec.env_set) {
    dropped_.push_back(folded(k));
    if (std::find(removed.begin(), removed.end(), folded(k)) == removed.end()) {
      added_.push_back(k + "=" + v);
    }
  }
}

bool EnvPlan::keeps(std::string_view inherited_name) const {
  return std::find(dropped_.begin(), dropped_.end(), folded(inherited_name)) == dropped_.end();
}

std::string EnvPlan::folded(std::string_view name) const {
  return fold_ != nullptr ? fold_(name) : std::string(name);
}

}  // namespace platform
