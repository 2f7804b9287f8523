// `claude-kiv alt init <name>`: lays out an account root, a complete Claude Code config root
// whose continuity folders are junctions into one shared tree (a session started on one account
// resumes on another), whose authoring folders are junctions into the operator's own root, with
// a copy of its settings and only its project trust flags. Nothing in the way is ever moved,
// deleted or overwritten; a second run reports what is there.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts.h"
#include "util/result.h"

namespace alt {

using accounts::SHARED_TREE_DIRS;
inline constexpr std::array<std::string_view, 4> AUTHORING_DIRS = {"skills", "agents", "commands",
                                                                   "plugins"};

// The account root's new `.claude.json`: its own content (none: an empty object) with
// `hasTrustDialogAccepted` set for every project the primary store trusts. Nothing else of the
// primary crosses, least of all its identity.
util::Result<std::string> seed_trust(std::string_view primary,
                                     const std::optional<std::string>& target);

// Prints the report line by line on standard output. A piece it cannot make is reported (FAIL)
// and init goes on with the others, then ends with a line naming them: the answer is then false.
// The error side, for a name that cannot be an account or no home folder, is one sentence and
// nothing was printed.
util::Result<bool> init(std::string_view name);

// The status of a command line other than `init <name>` or of a name that cannot be an account,
// the same as every other subcommand's for bad arguments.
inline constexpr int BAD_ARGUMENTS = 2;
// The arguments after the word `alt`: status 0 when init made everything, 1 when it could not
// (or found no home folder), BAD_ARGUMENTS for bad arguments.
int run(const std::vector<std::string>& args);

}  // namespace alt
