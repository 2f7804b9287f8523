// The notices that keep a perched agent reachable: the general one a prompt gets, and the ones a
// tool call earns when it would hold the agent away from its messages for long.
#pragma once

#include <cstdint>
#include <string>

namespace hook {

enum class ReachabilityKind : std::uint8_t {
  General = 0,
  AgentSpawn = 1,
  LongBash = 2,
  BlockingRead = 3
};

std::string reachability_notice(ReachabilityKind kind);

}  // namespace hook
