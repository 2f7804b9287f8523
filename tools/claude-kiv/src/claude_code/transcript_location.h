// Where Claude Code keeps a session's transcript: <config root>/projects/<project slug>/
// <session id>.jsonl. The slug is Claude Code's own (long ones are cut and hashed), so the file
// is found by its name, never by recomputing the slug. A miss is an absent result, not an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace claude_code {

// Folder levels listed by the deep search from a projects root: the root and five below it,
// deep enough for subagent transcripts (<slug>/<session>/subagents/agent-<id>.jsonl).
inline constexpr unsigned LOG_SEARCH_DEPTH = 6;

// The session id names a file: ASCII letters, digits, ".", "_" and "-" only, and no "..",
// so no id can reach a transcript of another name or outside the projects folders.
bool is_valid_session_id(std::string_view session);
// The sentence that refuses a missing or invalid --session value; absent when it is usable.
std::optional<std::string> session_id_problem(const std::optional<std::string>& session);

// "~", "~/..." and "~\..." relative to HOME (else USERPROFILE); anything else unchanged.
std::string expand_tilde(std::string_view text);
// "<config root>/projects"; absent for an absent or empty value (a value of spaces is a root).
std::optional<std::string> ccs_root(const std::optional<std::string>& config_root);
// --config-dir, CLAUDE_CONFIG_DIR, --in, then the ~/.claude default; no path twice.
std::vector<std::string> root_candidates(const std::optional<std::string>& config_dir,
                                         const std::optional<std::string>& env_config_dir,
                                         const std::optional<std::string>& in_path);
std::string projects_root(const std::optional<std::string>& config_dir,
                          const std::optional<std::string>& env_config_dir,
                          const std::optional<std::string>& in_path);

// Every projects root a session is looked for under, in order: --config-dir (with "~"
// expanded), CLAUDE_CONFIG_DIR, --in, the home default, then each account root's.
std::vector<std::string> search_roots(const std::optional<std::string>& config_dir,
                                      const std::optional<std::string>& in_path);

struct LocatedLog {
  std::string root;  // the candidate it was found under
  std::string log;
};
// The first existing candidate that holds the session wins.
std::optional<LocatedLog> locate_in_candidates(const std::vector<std::string>& candidates,
                                               std::string_view session);
// The project folders directly under the root first, then depth-first down to the depth limit.
std::optional<std::string> find_session_log(const std::string& root, std::string_view session);
std::optional<std::string> find_log_recursive(const std::string& dir, std::string_view name,
                                              unsigned depth);

// Element by element, so "a/b", "a/b/" and "a//b" are one path (and "a\\b" on Windows).
bool same_path(std::string_view a, std::string_view b);
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace claude_code
