// What the hook tells the core about a turn and asks it back: the busy mark carrying the user's
// own words, the keyword hint for a session without an endpoint, the now-signal, and the fixed
// stub notice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

// Longest turn text handed to the now-signal, in characters.
inline constexpr std::size_t TURN_TEXT_CAP = 4000;

// A prompt Claude Code makes itself (a background task's `<task-notification>`, a subagent's
// `<agent-message>`): delivered into the session, never typed by the user.
bool is_host_prompt(std::string_view prompt);
// The prompt itself when it is the user's own words: not blank, not a stub, not a delivered
// `<EVENT` envelope, not one of the host's own prompts.
std::optional<std::string> user_text_of_prompt(std::string_view prompt);
// Marks the endpoint busy, with the user's words on standard input when the prompt has them; a
// refused payload falls back to the plain mark after one logged line.
void mark_busy_with_user_input(HookEnv& env, std::string_view id, std::string_view sid,
                               std::string_view prompt);
// The first non-blank line of the core's hint answer (after its "-->" framing) as a block.
std::string hint_block(const std::optional<std::string>& answer);
// The core's now-signal for this turn, trimmed; `event` only names the turn in the trace line.
std::string now_signal(HookEnv& env, std::string_view id, std::string_view sid,
                       std::string_view event, std::string_view user_input,
                       std::string_view agent_output);
// Trimmed, then cut to TURN_TEXT_CAP characters.
std::string cap_turn_text(std::string_view text);
// "(not passed)", or "({n} chars)={quoted text}".
std::string describe_authored_text(std::string_view text);
std::string stub_note();

}  // namespace hook
