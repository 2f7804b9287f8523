// The answers the program gives about itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The adapter's version; the build reads it from the adapter manifest.
inline constexpr std::string_view ADAPTER_VERSION = CLAUDE_KIV_VERSION;

std::string usage_text();
int print_usage(const std::vector<std::string>& args);
int print_version(const std::vector<std::string>& args);
// The answer of a subcommand this build does not carry yet: one sentence, failure status.
int not_built(std::string_view word);

}  // namespace cli
