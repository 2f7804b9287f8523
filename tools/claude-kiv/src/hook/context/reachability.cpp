/*
 * Maps each reachability kind to one fixed sentence. The sentence is wrapped in a
 * kiv_reachability_notice block that first states the agent has an active perch. The switch covers
 * all four kinds; any other value leaves the sentence empty, so only the wrapper text is returned.
 */
#include "hook/context/reachability.h"

#include <string_view>

namespace hook {

std::string reachability_notice(ReachabilityKind kind) {
  std::string_view sentence;
  switch (kind) {
    case ReachabilityKind::General:
      sentence =
          "When spawning subagents or running long tasks, use run_in_background: true so you "
          "stay reachable for incoming messages.";
      break;
    case ReachabilityKind::AgentSpawn:
      sentence =
          "Launch this Agent with run_in_background: true so you stay reachable for incoming "
          "messages while it works.";
      break;
    case ReachabilityKind::LongBash:
      sentence =
          "This looks like a long-running foreground Bash call — your perch is unreachable for "
          "its whole duration. Run work like this with run_in_background: true (and poll the "
          "task) so messages still reach you.";
      break;
    case ReachabilityKind::BlockingRead:
      sentence =
          "Reading a background task's output BLOCKS this turn until that task reports — your "
          "perch is unreachable for the whole wait, which is the reachability you backgrounded "
          "the task to keep. You do not need to poll: finished work re-invokes you on its own. "
          "Carry on with something else and read the output when it arrives.";
      break;
  }
  // The tags stand on their own lines, so the opening statement and the chosen sentence are the
  // only content of the block.
  return "<kiv_reachability_notice>\nYou have an active kiv perch. " + std::string(sentence) +
         "\n</kiv_reachability_notice>";
}

}  // namespace hook
