// The launch command line and the Claude Code command line it becomes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace launch {

struct Args {
  std::string id;
  std::string cli = "claude";
  std::optional<std::string> resume;
  std::optional<std::string> node;     // trimmed; absent when blank or the placeholder "{node}"
  std::optional<std::string> account;  // trimmed; absent when blank

  bool operator==(const Args&) const = default;

  // The arguments after the subcommand word: --id (required, and an id endpoint_id_problem
  // takes), --cli, --resume, --node, --account, each taking the next argument whatever it
  // looks like.
  static util::Result<Args> parse(const std::vector<std::string>& args);
};

// Why the text cannot be an endpoint id, or nothing when it can. An id names the endpoint's
// records, its session and its remote-control name: it is one word, not empty, with no white
// space and no control character (other characters are written safely where a name needs it).
std::optional<std::string> endpoint_id_problem(std::string_view id);

// Carries the session's display name into the launched session, where the hook renames by it.
inline constexpr std::string_view KIV_SESSION_NAME = "KIV_SESSION_NAME";

// "{id}", "{id} @ {node}" or "{id} @ {node} ({project}/)".
std::string display_name(std::string_view id, const std::optional<std::string>& node,
                         const std::optional<std::string>& project);
// "{id}", "{id}--{node}" or "{id}--{node}--{project token}": only characters remote-control
// names accept.
std::string remote_control_name(std::string_view id, const std::optional<std::string>& node,
                                const std::optional<std::string>& project);
// Runs of characters other than ASCII letters, digits, '-' and '_' become one '_'; '_' trimmed
// from both ends; nothing left gives no token.
std::optional<std::string> rc_project_token(std::string_view project);
// [-r <resume>] -n <display name> --remote-control <rc name> --dangerously-skip-permissions.
// The program and the account never appear: the account reaches Claude Code as its config root.
std::vector<std::string> claude_argv(const Args& args, const std::optional<std::string>& node,
                                     const std::optional<std::string>& project);

// The key under which Claude Code's trust store lists a project folder: forward slashes, no
// trailing slash, nothing else changed.
std::string project_key(std::string_view path);

}  // namespace launch
