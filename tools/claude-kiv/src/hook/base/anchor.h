// The host anchor: the nearest ancestor process whose executable is Claude Code's.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hook {

struct ProcRow {
  std::string name;  // lower-cased ASCII, final ".exe" removed
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
};

// The live process table, names folded as ProcRow says.
std::vector<ProcRow> process_rows();
// At most `reach` processes are examined, the start process first.
std::optional<std::uint32_t> find_host_anchor(const std::vector<ProcRow>& rows,
                                              std::uint32_t start_pid,
                                              std::span<const std::string_view> host_names,
                                              unsigned reach = 32);
// The session's Claude Code process: the nearest claude or ccs ancestor, else a node among the
// nearest few (Claude Code's npm install before 2.1).
std::optional<std::uint32_t> find_session_host(const std::vector<ProcRow>& rows,
                                               std::uint32_t start_pid);
// `pid` names a live process that could host a session: claude, ccs or node.
bool pid_is_live_session_host(const std::vector<ProcRow>& rows, std::string_view pid);
bool pid_is_live_host(const std::vector<ProcRow>& rows, std::string_view pid,
                      std::span<const std::string_view> host_names);
bool is_plausible_pid(std::string_view pid);
std::optional<std::string> resolve_anchor(const std::optional<std::string>& anchor,
                                          const std::optional<std::string>& host_pid);

}  // namespace hook
