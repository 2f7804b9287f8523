#pragma once

#include <string>
#include <string_view>

namespace entry {

std::string usage_text();
// The answer of a subcommand this build does not carry yet: one sentence, failure status.
int not_built(std::string_view word);

}  // namespace entry
