/*
 * Pure helpers for the post-update run. They pick the Claude Code program, build the argument
 * vectors for its plugin commands, and read Claude Code's JSON files and the update context as
 * plain booleans. They also pull a version pair out of the CLI's update line and compose the
 * operator's notices and the PowerShell installer command. None of them touch files or processes;
 * run.cpp supplies the text and runs the commands.
 */
#include "post_update/plugin.h"

#include "util/json.h"
#include "util/text.h"

namespace post_update {

namespace {

const std::string CHECK = "\xe2\x9c\x94";  // U+2714
const std::string ARROW = "\xe2\x86\x92";  // U+2192
const std::string DASH = "\xe2\x80\x94";   // U+2014

// A parse failure and a non-object both give nullopt, so every reader below answers false instead
// of raising an error.
std::optional<util::Json> json_object(std::string_view text) {
  auto value = util::parse_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> pick_cli(bool claude_found, bool ccs_found) {
  // When both programs are present, claude wins over ccs.
  if (claude_found) return "claude";
  if (ccs_found) return "ccs";
  return std::nullopt;
}

bool needs_claude_install(bool claude_found, bool ccs_found) { return !claude_found && !ccs_found; }

bool ccs_followup_needed(std::string_view primary, bool ccs_found) {
  // With both found, primary is "claude", so this is true and ccs gets its own update. With only
  // ccs, primary is "ccs" and no follow-up runs.
  return ccs_found && primary != "ccs";
}

std::string strip_verbatim(std::string_view path) {
  constexpr std::string_view VERBATIM = "\\\\?\\";
  // Only one leading prefix is removed: "\\?\C:\tools" becomes "C:\tools".
  if (util::starts_with(path, VERBATIM)) path.remove_prefix(VERBATIM.size());
  return std::string(path);
}

std::vector<std::string> marketplace_add_args() {
  return {"plugin", "marketplace", "add", std::string(MARKETPLACE_REPO)};
}

std::vector<std::string> marketplace_update_args() {
  return {"plugin", "marketplace", "update", std::string(MARKETPLACE)};
}

std::vector<std::string> plugin_sync_args(bool installed) {
  // An existing install is updated; otherwise it is installed fresh.
  return {"plugin", installed ? "update" : "install", std::string(PLUGIN_REF)};
}

std::vector<std::string> ccs_followup_args() {
  return {"plugin", "update", std::string(PLUGIN_REF)};
}

bool plugin_installed_in(std::string_view plugins_json) {
  const auto value = json_object(plugins_json);
  if (!value) return false;
  const util::Json* plugins = util::json_member(*value, "plugins");
  // The "plugins" member must itself be an object that has PLUGIN_REF as a key; an array or string
  // there counts as not installed.
  return plugins != nullptr && plugins->is_object() && plugins->contains(PLUGIN_REF);
}

bool marketplace_registered_in(std::string_view marketplaces_json) {
  const auto value = json_object(marketplaces_json);
  if (!value) return false;
  // A top-level key equal to MARKETPLACE is checked first. Otherwise each entry is scanned for a
  // source.repo string equal to MARKETPLACE_REPO.
  if (value->contains(MARKETPLACE)) return true;
  // A fork registered under a name of its own still serves the plugin.
  for (const auto& [name, entry] : value->items()) {
    const util::Json* source = util::json_member(entry, "source");
    if (source != nullptr &&
        util::json_string_is(util::json_member(*source, "repo"), MARKETPLACE_REPO)) {
      return true;
    }
  }
  return false;
}

bool update_applied_in(std::string_view context_json) {
  const auto value = json_object(context_json);
  if (!value) return false;
  const util::Json* applied = util::json_member(*value, "adapter_applied");
  // Only a JSON boolean true counts; the string "true" or the number 1 gives false.
  return applied != nullptr && applied->is_boolean() && applied->get<bool>();
}

std::optional<VersionTransition> parse_version_transition(std::string_view line) {
  constexpr std::string_view FROM = " from ";
  constexpr std::string_view TO = " to ";
  // The first " from " is used. For "updated from 0.1.3 to 0.1.8 for scope user." the text after
  // it is "0.1.3 to 0.1.8 for scope user.", which gives from "0.1.3" and to "0.1.8".
  const auto from_at = line.find(FROM);
  if (from_at == std::string_view::npos) return std::nullopt;
  const std::string_view after = line.substr(from_at + FROM.size());
  const auto to_at = after.find(TO);
  if (to_at == std::string_view::npos) return std::nullopt;
  const std::string_view from = util::trim(after.substr(0, to_at));
  std::string_view to = util::first_word(util::trim_start(after.substr(to_at + TO.size())));
  while (!to.empty() && (to.back() == '.' || to.back() == ',')) to.remove_suffix(1);
  if (from.empty() || to.empty()) return std::nullopt;
  return VersionTransition{std::string(from), std::string(to)};
}

std::string reworded_notice(const std::optional<VersionTransition>& transition) {
  // Without a parsed transition, the notice says only "reconciled".
  const std::string what =
      transition ? "updated from " + transition->from + " to " + transition->to : "reconciled";
  return CHECK + " Claude Code plugin \"zaru\" " + what +
         ". Active sessions need to run the /reload-plugins command.";
}

std::string verified_notice(const std::optional<VersionTransition>& transition,
                            bool just_installed) {
  const std::string what =
      transition ? "updated " + transition->from + " " + ARROW + " " + transition->to : "installed";
  // The log-in hint is added only when Claude Code was installed during this run.
  const std::string installed = just_installed
                                    ? " **Claude Code was just installed** " + DASH +
                                          " run `claude` once to log in before going live."
                                    : "";
  return CHECK + " VERIFIED: dorvek marketplace registered + Claude Code plugin \"zaru\" " + what +
         ". Active Claude Code sessions need `/reload-plugins` (new sessions pick it up "
         "automatically)." +
         installed;
}

std::string update_message_arbiter(bool reconciled, bool applied) {
  // Either flag is enough to print the sentinel; with neither, the result is empty and nothing is
  // printed.
  return reconciled || applied ? std::string(UPDATE_MESSAGE_SENTINEL) : std::string();
}

InstallerCommand claude_installer_command() {
  // Stop at the first failed step; no progress bar (it slows the download badly in Windows
  // PowerShell). The script runs as a file, by path, after the whole download has landed.
  const std::string script =
      "$ErrorActionPreference = 'Stop'; $ProgressPreference = 'SilentlyContinue'; "
      "$f = Join-Path $env:" +
      std::string(INSTALLER_DIR_VAR) +
      " 'install.ps1'; "
      "Invoke-WebRequest -UseBasicParsing -Uri '" +
      std::string(INSTALLER_URL) + "' -OutFile $f; & $f";
  // -NoProfile keeps user profile scripts out of the run, and -NonInteractive stops it from
  // waiting on a prompt.
  return {"powershell",
          {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script}};
}

std::array<std::string, 2> claude_manual_install_steps() {
  // The first step saves the download to install.ps1 in the current folder, and the second runs
  // that file by path.
  return {"Invoke-WebRequest -UseBasicParsing -Uri " + std::string(INSTALLER_URL) +
              " -OutFile install.ps1",
          "powershell -NoProfile -ExecutionPolicy Bypass -File .\\install.ps1"};
}

}  // namespace post_update
