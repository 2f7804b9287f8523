// `claude-kiv history --session <id> [--config-dir <root>]`: the session's transcript on
// standard output, byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace history {

inline constexpr std::string_view USAGE =
    "claude-kiv history --session <id> [--config-dir <claude-config-root>]\n";

struct HistoryArgs {
  std::optional<std::string> session;
  std::optional<std::string> config_dir;
  bool help = false;  // "-h"/"--help" was met: print the usage and succeed
};

util::Result<HistoryArgs> parse_args(const std::vector<std::string>& items);
// Drops an unexpanded placeholder of the adapter manifest ("{CLAUDE_CONFIG_DIR}").
std::optional<std::string> normalize_config_dir(const std::optional<std::string>& value);
// The one projects root history searches: of `--config-dir` (a leading "~" expanded), else of
// CLAUDE_CONFIG_DIR, else of ~/.claude.
std::string history_root(const std::optional<std::string>& config_dir,
                         const std::optional<std::string>& env_config_dir);
// Only the first projects root is searched: a named root that lacks the session is a miss.
std::optional<std::string> locate_transcript(std::string_view session,
                                             const std::optional<std::string>& config_dir,
                                             const std::optional<std::string>& env_config_dir);

int run(const std::vector<std::string>& args);

}  // namespace history
