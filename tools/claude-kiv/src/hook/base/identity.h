// Which endpoint owns a session: the custody fast path (the environment's id proven by its sid
// carrier), the core's own answer, and the ambient gate that refuses an id a descendant session
// merely inherited.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

inline constexpr std::string_view SOURCE_VERIFIED_ENV = "verified-env";
inline constexpr std::string_view SOURCE_CORE_FALLBACK = "core-fallback";

struct ResolvedEndpoint {
  std::string id;      // empty: no endpoint
  std::string source;  // SOURCE_VERIFIED_ENV or SOURCE_CORE_FALLBACK
};

// KIV_ENDPOINT_ID as the session's environment holds it; an empty value counts as none. Every
// reader of the variable goes through this.
std::optional<std::string> endpoint_id_var(HookEnv& env);

ResolvedEndpoint resolve_endpoint(HookEnv& env, std::string_view session_id);
// KIV_ENDPOINT_ID when its sid carrier holds exactly this session id; never asks the core.
std::optional<std::string> custody_fast_path(HookEnv& env, std::string_view session_id);
// The core's `whoami` for this session, asked without any inherited endpoint identity.
std::string whoami_fallback(HookEnv& env, std::string_view session_id);
// `id`, else `self`.`id`, of a `whoami --json` answer; empty when there is none.
std::string whoami_id(std::string_view answer);
// The owner of the first zizuded/<id>/nested/ run in a folder path.
std::optional<std::string> nested_perch_owner(std::string_view cwd);
// Whether a folder path lies in endpoint `id`'s own nested tree (the owner compared without case):
// a session there is an inner session of that endpoint, never the endpoint.
bool in_own_nested_tree(std::string_view cwd, std::string_view id);
// KIV_ENDPOINT_ID unless the folder or the host process shows this is not its session.
std::optional<std::string> ambient_endpoint(HookEnv& env, std::string_view cwd);
bool host_pid_is_foreign(const std::optional<std::string>& host,
                         const std::optional<std::string>& anchor, bool host_alive);
bool is_subagent(std::string_view agent_type);

}  // namespace hook
