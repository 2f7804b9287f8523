// The briefs SessionStart hands the agent: where it stands (perched, refused, or unregistered in
// a node with peers). All prose is the core's; this file fixes which strings, how they are joined
// and the tags around them. Attribute values go in unescaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

std::string assemble_perch(std::string_view id, std::string_view identity,
                           std::string_view messaging, std::string_view endpoint_list);
std::string assemble_noperch(std::string_view messaging, std::string_view endpoint_list);
// The brief followed by the core's psyche download, when there is one.
std::string append_resume(std::string_view brief, std::string_view download);
// More than one non-blank line: a header and at least one subnet row.
bool has_peers(std::string_view roster);
// The refusal notice, followed by the already assembled no-perch brief when there is one. A
// failure that is the core's absence (`is_not_found`) is told as such, not as a refusal.
std::string perch_refused_text(std::string_view verb, const std::optional<std::string>& endpoint,
                               const std::optional<std::string>& refusal, std::string_view noperch);
// The notice for a bind or boundary that was never sent to the core (nothing to register with):
// `reason` says why, and nothing is told as refused.
std::string perch_unattempted_text(std::string_view verb,
                                   const std::optional<std::string>& endpoint,
                                   std::string_view reason, std::string_view noperch);

// `hosted`: the session's own KIV_ENDPOINT_ID passed the ambient gate.
std::string perched_brief(HookEnv& env, std::string_view id, bool hosted);
std::string no_perch_brief(HookEnv& env);
std::string psyche_download(HookEnv& env, std::string_view id, std::string_view sid);
std::string perch_refused_notice(HookEnv& env, std::string_view verb,
                                 const std::optional<std::string>& endpoint,
                                 const std::optional<std::string>& refusal);
std::string perch_unattempted_notice(HookEnv& env, std::string_view verb,
                                     const std::optional<std::string>& endpoint,
                                     std::string_view reason);

// For a session told at its start that it has no perch, once a later retry of its registration
// was accepted: a line that says so ahead of the perched brief and the psyche download.
std::string perch_restored_text(std::string_view id, std::string_view perched);
std::string perch_restored_notice(HookEnv& env, std::string_view id, std::string_view sid);

}  // namespace hook
