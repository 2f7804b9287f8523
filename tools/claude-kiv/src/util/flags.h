// The flag loop of the subcommands that read a session: each known flag takes the next item as
// its value (absent when none follows), a repeated flag overwrites, "-h"/"--help" stops the
// loop, anything else is "unknown arg: {}".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace util {

struct FlagValues {
  bool help = false;
  std::vector<std::optional<std::string>> values;  // one per known flag, in the given order
};

Result<FlagValues> parse_flags(const std::vector<std::string>& items,
                               std::span<const std::string_view> flags);

}  // namespace util
