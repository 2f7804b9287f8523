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

#include "util/result.h"

namespace alt {

inline constexpr std::array<std::string_view, 5> SHARED_TREE_DIRS = {
    "projects", "todos", "file-history", "shell-snapshots", "session-env"};
inline constexpr std::array<std::string_view, 4> AUTHORING_DIRS = {"skills", "agents", "commands",
                                                                   "plugins"};

// The account root's new `.claude.json`: its own content (none: an empty object) with
// `hasTrustDialogAccepted` set for every project the primary store trusts. Nothing else of the
// primary crosses, least of all its identity.
util::Result<std::string> seed_trust(std::string_view primary,
                                     const std::optional<std::string>& target);

// Prints the report line by line on standard output; the first error ends it.
util::Result<bool> init(std::string_view name);

// The arguments after the word `alt`: status 0 when init succeeded, 1 when it failed, 2 for a
// command line other than `init <name>`.
int run(const std::vector<std::string>& args);

}  // namespace alt
