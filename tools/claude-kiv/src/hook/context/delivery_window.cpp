#include "hook/context/delivery_window.h"

#include <array>

namespace hook {

namespace {

// Members of a 2.1.x tool-call payload that the older hosts never send. Any one of them will
// do: they are written by the host for this call, never inherited the way an environment
// variable is by a session started from inside another.
constexpr std::array<std::string_view, 3> CONTEXT_HOST_MEMBERS = {"prompt_id", "model", "effort"};

}  // namespace

bool host_takes_pretool_context(const util::Json& payload) {
  if (!payload.is_object()) return false;
  for (const auto member : CONTEXT_HOST_MEMBERS) {
    if (payload.contains(member)) return true;
  }
  return false;
}

}  // namespace hook
