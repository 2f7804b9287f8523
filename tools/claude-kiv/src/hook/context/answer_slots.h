// What a delivering hook's answer shows, and in which order: one table of slots per delivering
// event, declared in the order the agent reads them. A handler fills the slots in the order of
// its effects (drains, marks, polls) and joins them once, so the display order lives here alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hook {

// UserPromptSubmit's answer, in display order.
enum class PromptSlot : std::uint8_t {
  Parked,         // the drained messages, or the note of a message stub that found none
  Wake,           // the directive a wake stub brings
  PerchRestored,  // a failed rotation accepted at this prompt
  Bringup,        // a late session's bring-up notice for a ready or live skill
  LateNotice,     // the late-activation heal's notice
  Skill,          // the invoked skill's text, or the role editor's notice
  Roster,         // the live roster a live skill shows
  Polled,         // the frames the core's poll handed over
  Update,         // the notice of a newer kiv
  Reachability,   // the general reachability notice
  NowSignal,      // the core's now-signal
  Hint,           // the core's keyword hint, for a session without an endpoint
  Count,
};

// PreToolUse's answer, in display order.
enum class ToolSlot : std::uint8_t {
  Skill,          // the body of a skill the model invoked
  PerchRestored,  // a failed rotation accepted at this tool call
  Parked,         // the drained messages
  Polled,         // the frames the core's poll handed over
  NowSignal,      // the core's now-signal
  Reachability,   // the nudge a spawn, a long command or a blocking read gets
  Count,
};

// The parts that are not empty, in order, one line feed between them.
std::string join_parts(std::span<std::string> parts);

// One answer's slots: each filled at most once, in any order, and joined in display order.
template <class Slot>
class AnswerSlots {
 public:
  void fill(Slot slot, std::string text) {
    parts_[static_cast<std::size_t>(slot)] = std::move(text);
  }
  // Takes the parts over: a large part is not copied more than once.
  std::string joined() && { return join_parts(parts_); }

 private:
  std::array<std::string, static_cast<std::size_t>(Slot::Count)> parts_;
};

using PromptAnswer = AnswerSlots<PromptSlot>;
using ToolAnswer = AnswerSlots<ToolSlot>;

}  // namespace hook
