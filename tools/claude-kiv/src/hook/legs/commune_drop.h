// The commune drop file: "{cwd}/.claude/{id}-commune.md", the file an agent writes to hand a
// commune for its next session to the kiv core, which ingests and removes it. The hook writes it
// for a `>>commune<<` passage, and the drop leg looks at it once per change to arm the wake/clear
// boundary a commune asks for. A commune that names another author never arms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook {

// False for an id that would take the drop out of the `.claude` folder: one holding "/", "\",
// ":" or a NUL, or made only of dots. The id is otherwise used unchanged.
bool is_drop_safe_id(std::string_view id);
// The drop path, with the folder's trailing "/" and "\" removed; absent for an id that is not
// drop-safe.
std::optional<std::string> commune_drop_path(std::string_view cwd, std::string_view id);

// Writes the body as the drop (whole, through a temporary sibling); false when nothing was
// written. A refused id logs one line.
bool write_commune_drop(HookEnv& env, std::string_view cwd, std::string_view id,
                        std::string_view body);
// Records the drop as examined, so the hook's own write never arms a second time.
void stamp_commune_drop(HookEnv& env, std::string_view cwd, std::string_view id);
// The drop's content when it changed since it was last examined, was written by this agent and
// carries a wake marker.
std::optional<std::string> examine_commune_drop(HookEnv& env, std::string_view cwd,
                                                std::string_view id);
// Arms the boundary from a new marked drop; `label` names the calling hook in the log.
void commune_drop_leg(HookEnv& env, std::string_view id, std::string_view sid, std::string_view cwd,
                      std::string_view label);

// The author a first line "Source: <author>" names.
std::optional<std::string> source_header(std::string_view text);

}  // namespace hook
