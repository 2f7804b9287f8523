// One drain of an endpoint's msg park, delivered in the answer of the hook that drains it: staged
// before the answer is built, shown with the count of what the drain left parked, and committed
// only once the answer is out, so a message is never retired unseen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

struct ParkDelivery {
  std::string id;
  std::vector<std::string> files;  // the staged park files, in arrival order
  // The rendered messages and, when the drain left some parked, the remainder notice; empty when
  // nothing was staged or the staged files are only the endpoint's own redrive notices.
  std::string text;
};

// Stages the endpoint's next drain and renders it.
ParkDelivery stage_park_delivery(HookEnv& env, const std::string& id);

// An emitted answer retires what the drain staged; otherwise, when it staged anything, one line
// says why not and the staged bodies stay for the next drain.
void settle_park_delivery(HookEnv& env, const ParkDelivery& delivery, bool emitted,
                          std::string_view why_not);

}  // namespace hook
