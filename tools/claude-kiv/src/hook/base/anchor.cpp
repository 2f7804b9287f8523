/*
 * Finds the Claude Code process hosting a hook by walking up the parent chain in a snapshot of the
 * process table, and checks whether a pid text names a live host. process_rows folds executable
 * names so they compare exactly against the host name lists. find_session_host tries HOST_NAMES
 * with the default reach, then NODE_HOST_NAMES within NODE_HOST_REACH. resolve_anchor chooses
 * between two pid texts without consulting the table.
 */
#include "hook/base/anchor.h"

#include <algorithm>
#include <unordered_map>

#include "claude_code/claude_code.h"
#include "platform/platform.h"
#include "util/text.h"

namespace hook {

namespace {

// Exact match only, so names must already be folded as process_rows folds them.
bool is_host(std::string_view name, std::span<const std::string_view> host_names) {
  return std::find(host_names.begin(), host_names.end(), name) != host_names.end();
}

}  // namespace

std::vector<ProcRow> process_rows() {
  std::vector<ProcRow> rows;
  for (auto& r : platform::process_snapshot()) {
    std::string name = util::ascii_lower(r.exe_name);
    // Case is folded before the suffix test, so "Claude.EXE" becomes "claude".
    if (util::ends_with(name, ".exe")) name.resize(name.size() - 4);
    rows.push_back({std::move(name), r.pid, r.parent_pid});
  }
  return rows;
}

std::optional<std::uint32_t> find_host_anchor(const std::vector<ProcRow>& rows,
                                              std::uint32_t start_pid,
                                              std::span<const std::string_view> host_names,
                                              unsigned reach) {
  // Indexing rows by pid makes each step up the chain one lookup. If a pid repeats, emplace keeps
  // its first row.
  std::unordered_map<std::uint32_t, const ProcRow*> by_pid;
  by_pid.reserve(rows.size());
  for (const auto& r : rows) by_pid.emplace(r.pid, &r);
  std::vector<std::uint32_t> visited;
  std::uint32_t current = start_pid;
  for (unsigned step = 0; step < reach; ++step) {
    const auto it = by_pid.find(current);
    // A pid missing from the snapshot, such as an exited parent, ends the walk with absent.
    if (it == by_pid.end()) return std::nullopt;
    // The host test comes before the cycle test, so a start process that is itself a host is
    // returned.
    if (is_host(it->second->name, host_names)) return current;
    // A parent loop, such as a process that is its own parent, ends the walk early instead of
    // running until reach is spent.
    if (std::find(visited.begin(), visited.end(), current) != visited.end()) return std::nullopt;
    visited.push_back(current);
    current = it->second->parent_pid;
  }
  return std::nullopt;
}

bool pid_is_live_host(const std::vector<ProcRow>& rows, std::string_view pid,
                      std::span<const std::string_view> host_names) {
  const auto value = util::parse_u64(util::trim(pid));
  // Text that is not a number, or a number above 32 bits, cannot match a row.
  if (!value || *value > UINT32_MAX) return false;
  return std::any_of(rows.begin(), rows.end(), [&](const ProcRow& r) {
    return r.pid == *value && is_host(r.name, host_names);
  });
}

std::optional<std::uint32_t> find_session_host(const std::vector<ProcRow>& rows,
                                               std::uint32_t start_pid) {
  // The node names are tried only when no HOST_NAMES ancestor is found, and only within
  // NODE_HOST_REACH steps.
  if (auto host = find_host_anchor(rows, start_pid, claude_code::HOST_NAMES)) return host;
  return find_host_anchor(rows, start_pid, claude_code::NODE_HOST_NAMES,
                          claude_code::NODE_HOST_REACH);
}

bool pid_is_live_session_host(const std::vector<ProcRow>& rows, std::string_view pid) {
  // Unlike find_session_host, no distance applies here: any live process with a name from either
  // list qualifies.
  return pid_is_live_host(rows, pid, claude_code::HOST_NAMES) ||
         pid_is_live_host(rows, pid, claude_code::NODE_HOST_NAMES);
}

bool is_plausible_pid(std::string_view pid) {
  std::string_view t = util::trim(pid);
  // One leading '+' is allowed, and values 0 and 1 are refused, so "+1" and "0" are not plausible
  // while "42" is.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  const auto value = util::parse_u64(t);
  return value && *value > 1;
}

std::optional<std::string> resolve_anchor(const std::optional<std::string>& anchor,
                                          const std::optional<std::string>& host_pid) {
  // anchor wins when both are plausible, and the string is returned as given, untrimmed.
  if (anchor && is_plausible_pid(*anchor)) return anchor;
  if (host_pid && is_plausible_pid(*host_pid)) return host_pid;
  return std::nullopt;
}

}  // namespace hook
