// The adapter option ("claude-kiv", or "claude-kiv:<profile>") under which the core serves this
// session its texts, and the core strings fetched through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

inline constexpr std::string_view ADAPTER_NAME = "claude-kiv";

// The `adapter` of an `api endpoint-info` answer when it names this adapter (bare, or with a
// non-empty profile), trimmed; absent otherwise.
std::optional<std::string> option_candidate(std::string_view endpoint_info);

// Never empty: the cached option, else ZARU_ADAPTER_OPTION, else the core's (cached either way).
std::string adapter_option(HookEnv& env);
// The core's option when it names this adapter and the core serves it a hook command.
std::string option_from_core(HookEnv& env);
// The core's text for the key under the session's option, untrimmed; empty when it has none.
std::string core_string(HookEnv& env, std::string_view key);

}  // namespace hook
