// `claude-kiv launch`: starts the interactive Claude Code session of one kiv endpoint, named,
// remote-controllable, on its account's config root, with its project's trust seeded.
#pragma once

#include <string>
#include <vector>

namespace launch {

// The arguments after the word `launch`. Status 2 for a refused launch (bad arguments, an
// account root that was never made, no program to start), else Claude Code's own status.
int run(const std::vector<std::string>& args);

}  // namespace launch
