// Skill invocation and the role editor: the `/zaru:` skill key of a prompt and the skill bodies
// the core supplies; the role round trip that puts the endpoint's role into the input box as an
// editable draft, and the submission that saves the edited role back through the core.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

inline constexpr std::array<std::string_view, 12> ZARU_SKILLS = {
    "commune", "force-stop", "knock", "list-agents", "live",   "ready",
    "role",    "send",       "setup", "signoff",     "subnet", "version"};

std::string skill_key(std::string_view prompt);
bool is_live_invocation(std::string_view prompt);
// The key of a skill the model itself invokes: only the `Skill` tool counts, and its skill text
// must name one of ZARU_SKILLS after "zaru:" (leading "/" allowed); else empty.
std::string skill_key_from_tool(std::string_view tool, std::string_view skill);
// The skill's `zaru_skill` block from the core's texts; empty when the core has none.
std::string skill_body(HookEnv& env, std::string_view key, bool hosted);
// The text between the first `<tag>` and the next `</tag>`, line feeds trimmed at both ends.
std::optional<std::string> extract_block(std::string_view text, std::string_view tag);

// "{home}/.claude/zaru-role-edit.md".
std::string role_file_path(HookEnv& env);
// Nothing when the prompt is no role-editor draft (a role-edit block that starts the prompt, its
// description block, if any, right after it); else the notice for the agent.
std::optional<std::string> submit_role_edit(HookEnv& env, std::string_view prompt,
                                            std::string_view id);

struct RoleArgs {
  std::string directive;
  bool include_desc = false;
  bool operator==(const RoleArgs&) const = default;
};
RoleArgs role_args(std::string_view prompt);
std::string role_edit_payload(std::string_view role, const std::optional<std::string>& desc);

// `desc_unsaved`: a description was submitted but not saved, which the agent must pass on.
std::string role_edit_saved_notice(bool with_desc, bool desc_unsaved = false);
std::string role_edit_failed_notice();
std::string role_edit_pending_notice();
// The role editor could not be opened; `why` says which step failed.
std::string role_editor_unopened_notice(std::string_view why);

// The first text of a prompt turn: a role-edit submission's notice, the role round trip's, or
// the invoked skill's body. `id` is empty when no endpoint resolved.
std::string turn_skill_text(HookEnv& env, std::string_view prompt, std::string_view id,
                            bool hosted);
// The core's endpoint roster as a `zaru_live_bringup` block; empty when it has none.
std::string live_roster(HookEnv& env);

}  // namespace hook
