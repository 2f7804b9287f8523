// `claude-kiv psyche --id <psyche> --session-id <id> --psyche-context-file <mind> [--account
// <name>]`, the event on standard input: one isolated Claude Code turn of the psyche, or its
// acknowledgement when there is nothing to say.
#pragma once

#include <string>
#include <vector>

namespace psyche {

// Status 0 with the turn's answer (or the acknowledgement) on standard output; for a failed
// turn 95 (the session is gone), 96 (the account refused it, with its contract line) or 1 (any
// other fault, with its contract line), the lines on standard error; 2 for bad arguments.
int run(const std::vector<std::string>& args);

}  // namespace psyche
