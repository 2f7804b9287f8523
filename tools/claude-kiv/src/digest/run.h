// `claude-kiv digest --session <id> [--config-dir <root>] [--in <projects-root-or-logfile>]`:
// the session's transcript as digest records on standard output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/records.h"
#include "util/result.h"

namespace digest {

inline constexpr std::string_view USAGE =
    "claude-kiv digest --session <id> [--config-dir <claude-config-root>] "
    "[--in <projects-root-or-logfile>]\n";

struct DigestArgs {
  std::optional<std::string> session;
  std::optional<std::string> in_path;
  std::optional<std::string> config_dir;
  bool help = false;  // "-h"/"--help" was met: print the usage and succeed
};

util::Result<DigestArgs> parse_args(const std::vector<std::string>& items);
// The loud line for a transcript that gave no input record; absent when none is due.
std::optional<std::string> zero_input_notice(const ExtractStats& stats, std::string_view path);
// The sentence for a spill file an overflow pointer names that is gone.
std::string gone_spill_notice(std::string_view path);

int run(const std::vector<std::string>& args);

}  // namespace digest
