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
std::optional<std::uint32_t> find_host_anchor(const std::vector<ProcRow>& rows,
                                              std::uint32_t start_pid,
                                              std::span<const std::string_view> host_names);
bool pid_is_live_host(const std::vector<ProcRow>& rows, std::string_view pid,
                      std::span<const std::string_view> host_names);
bool is_plausible_pid(std::string_view pid);
std::optional<std::string> resolve_anchor(const std::optional<std::string>& anchor,
                                          const std::optional<std::string>& host_pid);

}  // namespace hook
