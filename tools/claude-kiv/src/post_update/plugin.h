// The adapter's Claude Code plugin: which Claude Code program to drive, its plugin command lines,
// the readers of Claude Code's plugin files and of the update context, and the operator's
// notices. All pure; the run in run.cpp joins them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace post_update {

// The plugin `zaru` from the maker's marketplace `dorvek`. The older reference counts as not
// installed, so an install replaces it.
inline constexpr std::string_view PLUGIN_REF = "zaru@dorvek";
inline constexpr std::string_view MARKETPLACE = "dorvek";
inline constexpr std::string_view MARKETPLACE_REPO = "Quillmoor/dorvek";

inline constexpr std::string_view UPDATE_MESSAGE_SENTINEL = "!!update-message!!";

// The vendor's documented Claude Code installer for PowerShell. Compiled in: nothing from
// outside may point the installer elsewhere.
inline constexpr std::string_view INSTALLER_URL = "https://claude.ai/install.ps1";
// The private folder the installer script is downloaded into reaches PowerShell through this
// variable, so no path is ever spliced into PowerShell code.
inline constexpr std::string_view INSTALLER_DIR_VAR = "CLAUDE_KIV_INSTALLER_DIR";

std::optional<std::string> pick_cli(bool claude_found, bool ccs_found);
bool needs_claude_install(bool claude_found, bool ccs_found);
bool ccs_followup_needed(std::string_view primary, bool ccs_found);
// Without one leading \\?\ (the form long Windows paths come back in).
std::string strip_verbatim(std::string_view path);

std::vector<std::string> marketplace_add_args();
std::vector<std::string> marketplace_update_args();
std::vector<std::string> plugin_sync_args(bool installed);
std::vector<std::string> ccs_followup_args();

// Readers of Claude Code's installed-plugins and known-marketplaces files and of the update
// context: false for anything that is not JSON, never an error.
bool plugin_installed_in(std::string_view plugins_json);
bool marketplace_registered_in(std::string_view marketplaces_json);
bool update_applied_in(std::string_view context_json);

struct VersionTransition {
  std::string from;
  std::string to;
  bool operator==(const VersionTransition&) const = default;
};
// "Plugin \"zaru\" updated from 0.1.3 to 0.1.8 for scope user. ..." -> (0.1.3, 0.1.8).
std::optional<VersionTransition> parse_version_transition(std::string_view line);

std::string reworded_notice(const std::optional<VersionTransition>& transition);
std::string verified_notice(const std::optional<VersionTransition>& transition,
                            bool just_installed);
// The sentinel when the plugin was reconciled or the adapter update was applied, else "".
std::string update_message_arbiter(bool reconciled, bool applied);

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
};
// PowerShell downloads the installer script over https into the folder named by
// INSTALLER_DIR_VAR and runs that file; the download is never piped into an evaluator.
InstallerCommand claude_installer_command();
// What a person runs by hand in PowerShell, by the same rule: download the vendor's installer to
// a file, then run that file.
std::array<std::string, 2> claude_manual_install_steps();

}  // namespace post_update
