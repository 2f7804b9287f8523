// The account layout: one Claude Code config root per alternate account under the home folder,
// their continuity folders joined to one shared tree. Launch, alt and the inner runs point
// Claude Code at these roots; the transcript search walks them. Nothing here changes the disk.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/trust_store.h"
#include "platform/platform.h"
#include "util/result.h"

namespace accounts {

// Files of an account root that belong to that account alone and are never linked or shared:
// the login, the settings and trust store, the prompt history.
inline constexpr std::array<std::string_view, 3> ACCOUNT_BOUND_FILES = {
    ".credentials.json", TRUST_STORE_NAME, "history.jsonl"};

// The folders that carry session continuity: every account root joins them to the one shared
// tree, so a session started on one account resumes on another.
inline constexpr std::array<std::string_view, 5> SHARED_TREE_DIRS = {
    "projects", "todos", "file-history", "shell-snapshots", "session-env"};

// The variable through which Claude Code takes its config root.
inline constexpr std::string_view CONFIG_DIR_VAR = "CLAUDE_CONFIG_DIR";

std::string store_root(std::string_view home);                              // {home}/.claude-kiv
std::string shared_root(std::string_view home);                             // .../shared
std::string account_root_in(std::string_view home, std::string_view name);  // .../accounts/{name}
// The operator's own config root: the trimmed config dir when not blank, else {home}/.claude.
std::string primary_root(std::string_view home, const std::optional<std::string>& config_dir);

// USERPROFILE, then HOME, each trimmed, blank ones dropped: the first that names an existing
// folder, else the first left. A Unix-style HOME set by a shell on Windows loses to a real one.
std::optional<std::string> pick_home(const std::vector<std::string>& candidates);
std::optional<std::string> home_dir();

// The longest account name: a label, far inside a folder name's 255 and with room below
// Windows's 260-character path limit for the files inside the account's root.
inline constexpr std::size_t ACCOUNT_NAME_MAX = 64;
// The error sentence of a name that is not a plain folder name (ASCII letters, digits, '-', '_',
// '.'; not "." or ".."; not beginning with '-', which reads as an option; at most
// ACCOUNT_NAME_MAX characters; not a Windows device name; not ending in '.'), or nothing for a
// valid one. The name is shown quoted, its controls escaped.
std::optional<std::string> validate_account(std::string_view name);
// The root of a named account; whether it exists is not checked.
util::Result<std::string> account_root(std::string_view name);

// Points a child at the account's root. With an invalid name, no home folder or a root that was
// never made, says so on standard error (naming the subcommand by `label`) and leaves the
// child's environment alone: a missing root is never handed to Claude Code.
void apply_account(platform::ProcessSpec& command, const std::optional<std::string>& account,
                   std::string_view label);
// The same, answering the notice line instead of printing it.
std::optional<std::string> point_at_account(platform::ProcessSpec& command,
                                            const std::optional<std::string>& account,
                                            std::string_view label);

// The session folders (SHARED_TREE_DIRS) an account root lacks, links followed, in that order:
// a root `alt init` could not finish. Claude Code would make them as plain folders of its own,
// and that account's sessions would share nothing.
std::vector<std::string> missing_session_folders(const std::string& root);
// The sentence that refuses such a root, naming the command that finishes it.
std::string unfinished_root_text(const std::string& root, std::string_view name,
                                 const std::vector<std::string>& missing);

// The roots of every account laid out under the home folder (folders with valid names), in name
// order.
std::vector<std::string> list_account_roots(std::string_view home);

}  // namespace accounts
