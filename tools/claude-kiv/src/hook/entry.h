// The `hook` subcommand: guard, read the payload, build the real environment, dispatch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hook {

// `args` are the arguments after the word "hook". Always answers 0: nothing a handler meets
// may reach Claude Code as a failed hook.
int run(const std::vector<std::string>& args);
// True when `word` names one of the Claude Code events the hook handles, in their exact case.
bool is_hook_event_name(std::string_view word);

}  // namespace hook
