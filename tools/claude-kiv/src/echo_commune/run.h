// `claude-kiv echo-commune --id <agent> --session-id <id> [--account <name>]`, the transcript (or
// nothing) on standard input: the context delta of a session that ended without a signoff.
#pragma once

#include <string>
#include <vector>

namespace echo_commune {

// Status 0 with the summary, or the no-transcript marker, on standard output; 1 when the
// summarizer could not run or failed; 2 for bad arguments.
int run(const std::vector<std::string>& args);

}  // namespace echo_commune
