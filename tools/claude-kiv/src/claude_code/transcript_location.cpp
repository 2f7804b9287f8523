/*
 * Finds a session's transcript on disk. search_roots gathers candidate projects roots in priority
 * order, dropping duplicates by same_path's element-wise comparison. locate_in_candidates walks
 * them and asks find_session_log of each existing one. That tries the project folders directly
 * under the root, then a bounded depth-first search. Session ids are vetted separately by
 * is_valid_session_id before they become file names.
 */
#include "claude_code/transcript_location.h"

#include <algorithm>

#include "accounts/accounts.h"
#include "claude_home/claude_home.h"
#include "platform/platform.h"
#include "util/text.h"

namespace claude_code {

namespace {

// The elements of a path joined by "/", led by "/" when the path is rooted.
std::string path_key(std::string_view p) {
  // Example: "/a//b/" gives "/a/b" and "a/b" stays "a/b", so these two differ because only one is
  // rooted. A path of separators only gives "/", and an empty path gives "".
  std::string key;
  // Appended, not assigned: GCC 12 takes `key = "/"` for an overlapping copy (-Wrestrict).
  if (!p.empty() && platform::is_path_separator(p.front())) key += '/';
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && platform::is_path_separator(p[i])) ++i;
    const std::size_t start = i;
    while (i < p.size() && !platform::is_path_separator(p[i])) ++i;
    if (i == start) break;
    // The leading '/' of a rooted path already separates, so no second slash comes before the
    // first element.
    if (!key.empty() && key.back() != '/') key += '/';
    key.append(p.substr(start, i - start));
  }
  return key;
}

// Keeps the first of equivalent paths in its place, so earlier, higher-priority roots win.
void push_unique(std::vector<std::string>& list, std::string path) {
  for (const auto& have : list) {
    if (same_path(have, path)) return;
  }
  list.push_back(std::move(path));
}

bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

// "a.b_c-1" passes, while "", "a/b" and "x..y" are refused.
bool is_valid_session_id(std::string_view session) {
  return !session.empty() && std::all_of(session.begin(), session.end(), is_id_char) &&
         session.find("..") == std::string_view::npos;
}

std::optional<std::string> session_id_problem(const std::optional<std::string>& session) {
  if (!session) return "missing --session";
  if (is_valid_session_id(*session)) return std::nullopt;
  return "refused session id " + util::quote(*session) +
         ": it names a file, so only ASCII letters, digits, '.', '_' and '-' are allowed, and "
         "no \"..\"";
}

bool same_path(std::string_view a, std::string_view b) { return path_key(a) == path_key(b); }

std::string join_path(std::string_view dir, std::string_view name) {
  return platform::join_path(dir, name);
}

std::string expand_tilde(std::string_view text) {
  // "~user" and "x/~" are left alone; only a lone tilde, or one followed by a separator, expands.
  // Without a home folder the text comes back unchanged.
  const bool home_relative = text == "~" || text.starts_with("~/") || text.starts_with("~\\");
  if (!home_relative) return std::string(text);
  const auto home = claude_home::home_from_env();
  if (!home) return std::string(text);
  std::string_view rest = text.substr(1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  return join_path(*home, platform::native_separators(rest));
}

std::optional<std::string> ccs_root(const std::optional<std::string>& config_root) {
  // An empty string counts as unset here, so an empty CLAUDE_CONFIG_DIR adds no root.
  if (!config_root || config_root->empty()) return std::nullopt;
  return join_path(*config_root, "projects");
}

std::vector<std::string> root_candidates(const std::optional<std::string>& config_dir,
                                         const std::optional<std::string>& env_config_dir,
                                         const std::optional<std::string>& in_path) {
  std::vector<std::string> list;
  if (auto r = ccs_root(config_dir)) push_unique(list, std::move(*r));
  if (auto r = ccs_root(env_config_dir)) push_unique(list, std::move(*r));
  if (in_path) push_unique(list, *in_path);
  // Always pushed, so the list is never empty and projects_root can take front(). Without a home
  // folder this stays a literal path starting with "~".
  push_unique(list,
              join_path(expand_tilde("~/" + std::string(claude_home::CLAUDE_FOLDER)), "projects"));
  return list;
}

std::string projects_root(const std::optional<std::string>& config_dir,
                          const std::optional<std::string>& env_config_dir,
                          const std::optional<std::string>& in_path) {
  return root_candidates(config_dir, env_config_dir, in_path).front();
}

std::vector<std::string> search_roots(const std::optional<std::string>& config_dir,
                                      const std::optional<std::string>& in_path) {
  std::optional<std::string> expanded = config_dir;
  // Only --config-dir gets its tilde expanded here; CLAUDE_CONFIG_DIR and --in are taken as given.
  if (expanded) expanded = expand_tilde(*expanded);
  auto list = root_candidates(expanded, platform::get_env("CLAUDE_CONFIG_DIR"), in_path);
  // Account roots come after the home default; without a home folder none are added.
  if (const auto home = accounts::home_dir()) {
    for (const auto& account : accounts::list_account_roots(*home)) {
      push_unique(list, join_path(account, "projects"));
    }
  }
  return list;
}

std::optional<LocatedLog> locate_in_candidates(const std::vector<std::string>& candidates,
                                               std::string_view session) {
  for (const auto& candidate : candidates) {
    if (!platform::is_dir(candidate)) continue;
    if (auto log = find_session_log(candidate, session)) return LocatedLog{candidate, *log};
  }
  return std::nullopt;
}

std::optional<std::string> find_session_log(const std::string& root, std::string_view session) {
  const std::string name = std::string(session) + ".jsonl";
  for (const auto& entry : platform::list_dir(root)) {
    const std::string folder = join_path(root, entry);
    if (!platform::is_dir(folder)) continue;
    std::string log = join_path(folder, name);
    if (platform::is_file(log)) return log;
  }
  // Reached only on a miss in the direct folders; the deep search lists the root again from depth
  // 6.
  return find_log_recursive(root, name, LOG_SEARCH_DEPTH);
}

std::optional<std::string> find_log_recursive(const std::string& dir, std::string_view name,
                                              unsigned depth) {
  // At depth 6 the root lists the root and five levels below it. A subagent log in
  // <root>/<slug>/<session>/subagents/ is listed at depth 3.
  if (depth == 0) return std::nullopt;
  for (const auto& entry : platform::list_dir(dir)) {
    std::string path = join_path(dir, entry);
    if (platform::is_file(path)) {
      // Names match byte for byte, and the first match in listing order wins; files are never
      // descended into.
      if (entry == name) return path;
      continue;
    }
    if (!platform::is_dir(path)) continue;
    if (auto hit = find_log_recursive(path, name, depth - 1)) return hit;
  }
  return std::nullopt;
}

}  // namespace claude_code
