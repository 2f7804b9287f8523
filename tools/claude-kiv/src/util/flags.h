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

// The flag loop of the subcommands that start Claude Code: each known flag takes the next item
// whatever it is, "{} expects a value" when none follows; a repeated flag overwrites; anything
// else is "unknown arg: {}". Then the first of the leading `required` flags that was not given is
// "missing {}". One value per flag, in the given order.
Result<std::vector<std::optional<std::string>>> parse_valued_flags(
    const std::vector<std::string>& items, std::span<const std::string_view> flags,
    std::size_t required);

// "{flag} holds a control character" for the first of the leading `count` values (each given)
// that holds one: values written into one-line answers must stay one line. Absent when none does.
std::optional<Error> control_in_values(const std::vector<std::optional<std::string>>& values,
                                       std::span<const std::string_view> flags, std::size_t count);

// The value trimmed of white space at both ends; absent when it is absent or blank.
std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& value);

}  // namespace util
