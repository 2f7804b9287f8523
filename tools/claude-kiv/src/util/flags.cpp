/*
 * Checks subcommand arguments against a caller's list of flag names, each result slot matched by
 * index to that list. parse_flags lets a trailing flag go without a value and stops at a help
 * flag. parse_valued_flags insists on a value and then checks that the leading `required` flags
 * were given. control_in_values dereferences each of its first `count` values, so it belongs after
 * a parse that required at least that many.
 */
#include "util/flags.h"

#include "util/text.h"

namespace util {

Result<FlagValues> parse_flags(const std::vector<std::string>& items,
                               std::span<const std::string_view> flags) {
  FlagValues parsed;
  parsed.values.resize(flags.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    std::size_t k = 0;
    while (k < flags.size() && flags[k] != item) ++k;
    if (k < flags.size()) {
      // A trailing flag overwrites with absent instead of failing: `--x a --x` ends with --x
      // absent.
      parsed.values[k] = i + 1 < items.size() ? std::optional(items[++i]) : std::nullopt;
      continue;
    }
    if (item == "-h" || item == "--help") {
      parsed.help = true;
      // Returned as soon as it is seen, so later items, even unknown ones, go unchecked.
      return parsed;
    }
    return Error{"unknown arg: " + item};
  }
  return parsed;
}

Result<std::vector<std::optional<std::string>>> parse_valued_flags(
    const std::vector<std::string>& items, std::span<const std::string_view> flags,
    std::size_t required) {
  std::vector<std::optional<std::string>> values(flags.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::size_t k = 0;
    while (k < flags.size() && flags[k] != items[i]) ++k;
    if (k == flags.size()) return Error{"unknown arg: " + items[i]};
    if (i + 1 == items.size()) return Error{items[i] + " expects a value"};
    // Taken whatever it is: `--id --name` gives --id the value "--name".
    values[k] = items[++i];
  }
  for (std::size_t k = 0; k < required && k < flags.size(); ++k) {
    if (!values[k]) return Error{"missing " + std::string(flags[k])};
  }
  return values;
}

std::optional<Error> control_in_values(const std::vector<std::optional<std::string>>& values,
                                       std::span<const std::string_view> flags, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if (contains_control(*values[k])) {
      return Error{std::string(flags[k]) + " holds a control character"};
    }
  }
  return std::nullopt;
}

std::optional<std::string> trimmed_unless_blank(const std::optional<std::string>& value) {
  if (!value || is_blank(*value)) return std::nullopt;
  return std::string(trim(*value));
}

}  // namespace util
