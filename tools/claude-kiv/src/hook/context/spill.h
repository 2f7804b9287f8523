// Spill files: where an over-cap context text is written whole, and the notices that point to
// it and to the session's earlier spills.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

// "{home}/.claude/zaru-drain-{session}-{ms}-{pid}.txt". The session id goes into a file name, so
// any character but ASCII letters, digits, "-" and "_" becomes "_"; an empty id is "unknown".
std::string spill_path(HookEnv& env, std::string_view session_id);

// "zaru-drain-{session}-" for one of this adapter's spill file names, else absent.
std::optional<std::string> spill_stem(std::string_view file_name);
// The session's earlier spill files among the names of the current one's folder, oldest first.
std::vector<std::string> prior_spill_names(std::vector<std::string> names,
                                           std::string_view current_name);

// Spill files are kept a week: long enough for any session to read its own, and the folder
// does not fill for the life of the machine.
inline constexpr Millis SPILL_KEEP_MS = 7ULL * 24 * 60 * 60 * 1000;
// The spill files among the names whose name clock lies more than SPILL_KEEP_MS before now.
std::vector<std::string> stale_spill_names(const std::vector<std::string>& names, Millis now);
// Removes the spill files beside a spill just written that are past SPILL_KEEP_MS.
void remove_old_spills(HookEnv& env, const std::string& current_spill);

// Reminds the agent of earlier spill files: the named paths, and a count of those left out.
std::string prior_spill_notice(std::span<const std::string> named, std::size_t omitted);
// The notice naming as many of the oldest priors as fit the budget; the count always survives.
std::string priors_notice_fitted(std::span<const std::string> priors, std::size_t budget);

// The pointer put into the context in place of a spilled text (UserPromptSubmit form).
std::string overflow_pointer_text(std::size_t len, std::size_t cap, std::string_view path,
                                  std::string_view notice);
// The PreToolUse pointer, inside its `hookSpecificOutput` envelope.
std::string overflow_pointer_envelope(std::size_t len, std::size_t cap, std::string_view path,
                                      std::string_view notice);
// The pointer naming as many priors as keep it within the cap.
std::string fit_overflow_pointer(std::span<const std::string> priors, std::size_t cap,
                                 std::size_t len, std::string_view path);
std::string fit_overflow_pointer_pretool(std::span<const std::string> priors, std::size_t cap,
                                         std::size_t len, std::string_view path);

// The notice that carries a cut copy when the spill file could not be written.
std::string spill_unwritable_text(std::size_t len, std::string_view path, std::string_view body);

}  // namespace hook
