// `claude-kiv post-update`: after the kiv core has updated the adapter, bring Claude Code's
// plugin `zaru` and its marketplace up to date. The update context (JSON) comes on standard
// input; standard output carries the operator's notices and, when something changed, the
// update-message sentinel; standard error carries one sentence per failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace post_update {

// Exit statuses: reconciled; a step failed (a Claude Code command, the installer); a bad command
// line; no Claude Code program and no leave to install one (a person has to act).
inline constexpr int RECONCILED = 0;
inline constexpr int FAILED = 1;
inline constexpr int BAD_USAGE = 2;
inline constexpr int NO_CLAUDE_CODE = 3;

struct Request {
  bool install_claude = false;  // --install-claude: the only way the installer ever runs
  std::string context;          // the update context as given; blank: none
};

// How long each child may take before it is ended: a plugin command clones a repository, the
// installer downloads Claude Code itself.
struct Limits {
  std::uint64_t plugin_command_ms = 180000;
  std::uint64_t installer_ms = 900000;
};

struct Output {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// The whole reconciliation; the exit status.
int reconcile(const Request& request, const Limits& limits, const Output& output);

int run(const std::vector<std::string>& args);

}  // namespace post_update
