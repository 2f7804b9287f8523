/*
 * Checks the helpers behind the post-update plugin step with fixed inputs, so no process is
 * started except where a helper builds a command. They cover choosing between the two command-line
 * programs and whether one must be installed, and the argument lists for the marketplace and
 * plugin commands. They also cover the readers that decide from JSON text whether the plugin,
 * marketplace or applied update is present, and the parsing of an "updated from X to Y" line. Last
 * come the notices and the installer command built from those results.
 */
#include "post_update/plugin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "claude_code/locate.h"
#include "util/text.h"

namespace post_update_plugin_test {

using namespace post_update;
using Words = std::vector<std::string>;
using Transition = std::optional<VersionTransition>;

// This ending appears only in the reworded notices; the verified notices carry their own wording
// about reloading.
const std::string RELOAD = "Active sessions need to run the /reload-plugins command.";

TEST(PostUpdatePlugin, ProgramChoice) {
  struct Row {
    bool claude, ccs;
    std::optional<std::string> pick;
    bool install;
  };
  // "claude" wins when both are present, "ccs" is picked only when it is alone, and an install is
  // needed only when neither is present.
  const std::vector<Row> rows = {
      {true, true, "claude", false},
      {true, false, "claude", false},
      {false, true, "ccs", false},
      {false, false, std::nullopt, true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(pick_cli(r.claude, r.ccs), r.pick) << r.claude << r.ccs;
    EXPECT_EQ(needs_claude_install(r.claude, r.ccs), r.install) << r.claude << r.ccs;
  }
  // A follow-up is needed only when "claude" was picked and the second argument is true.
  EXPECT_TRUE(ccs_followup_needed("claude", true));
  EXPECT_FALSE(ccs_followup_needed("claude", false));
  EXPECT_FALSE(ccs_followup_needed("ccs", true));
}

TEST(PostUpdatePlugin, NamesAndArguments) {
  // The bare name is tried first, then with the .exe, .cmd and .bat suffixes in that order.
  EXPECT_EQ(claude_code::program_candidates("claude"),
            (Words{"claude", "claude.exe", "claude.cmd", "claude.bat"}));
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"\\\\?\\C:\\Users\\x\\.claude\\plugins", "C:\\Users\\x\\.claude\\plugins"},
      {"C:\\Users\\x\\.claude\\plugins", "C:\\Users\\x\\.claude\\plugins"},
      {"/home/x/.claude/plugins", "/home/x/.claude/plugins"},
      {"\\\\?\\\\\\?\\C:\\p", "\\\\?\\C:\\p"},  // one prefix only
  };
  for (const auto& [in, want] : paths) EXPECT_EQ(strip_verbatim(in), want) << in;

  EXPECT_EQ(marketplace_add_args(), (Words{"plugin", "marketplace", "add", "Quillmoor/dorvek"}));
  EXPECT_EQ(marketplace_update_args(), (Words{"plugin", "marketplace", "update", "dorvek"}));
  // false gives "install" and true gives "update". The ccs follow-up always runs "update".
  EXPECT_EQ(plugin_sync_args(false), (Words{"plugin", "install", "zaru@dorvek"}));
  EXPECT_EQ(plugin_sync_args(true), (Words{"plugin", "update", "zaru@dorvek"}));
  EXPECT_EQ(ccs_followup_args(), (Words{"plugin", "update", "zaru@dorvek"}));
}

TEST(PostUpdatePlugin, JsonReaders) {
  struct Row {
    bool (*reader)(std::string_view);
    std::string text;
    bool want;
  };
  // plugin_installed_in is true only when "plugins" is an object with the plugin's key; a list or
  // a top-level key does not count. marketplace_registered_in accepts a match on the entry's name
  // or on its nested source repo, but not on a bare source string. update_applied_in needs
  // adapter_applied to be the JSON boolean true, not "true" or 1. Invalid or empty text always
  // reads as false.
  const std::vector<Row> rows = {
      {plugin_installed_in, R"({"version":2,"plugins":{"zaru@dorvek":[{"scope":"user"}]}})", true},
      {plugin_installed_in, R"({"version":2,"plugins":{"kiv@dorvek":[{"scope":"user"}]}})", false},
      {plugin_installed_in, R"({"version":2,"plugins":{}})", false},
      {plugin_installed_in, R"({"plugins":["zaru@dorvek"]})", false},
      {plugin_installed_in, R"({"zaru@dorvek":true})", false},
      {plugin_installed_in, "not json", false},
      {plugin_installed_in, "", false},
      {marketplace_registered_in, R"({"dorvek":{"source":{"source":"github","repo":"x/y"}}})",
       true},
      {marketplace_registered_in,
       R"({"my-fork":{"source":{"source":"github","repo":"Quillmoor/dorvek"}}})", true},
      {marketplace_registered_in, R"({"other":{"source":{"source":"github","repo":"a/b"}}})",
       false},
      {marketplace_registered_in, R"({"other":{"source":"Quillmoor/dorvek"},"x":3})", false},
      {marketplace_registered_in, R"(["dorvek"])", false},
      {marketplace_registered_in, "not json", false},
      {marketplace_registered_in, "", false},
      {update_applied_in,
       R"({"adapter_applied":true,"adapter_name":"claude-kiv","version":"0.8.0","later":{}})",
       true},
      {update_applied_in, R"({"adapter_applied":false})", false},
      {update_applied_in, R"({"adapter_applied":"true"})", false},
      {update_applied_in, R"({"adapter_applied":1})", false},
      {update_applied_in, R"({"version":"0.8.0"})", false},
      {update_applied_in, "not json", false},
      {update_applied_in, "", false},
  };
  for (const auto& r : rows) EXPECT_EQ(r.reader(r.text), r.want) << r.text;
}

TEST(PostUpdatePlugin, VersionTransition) {
  // The two versions are the words after "from" and "to", with extra spaces ignored. Trailing
  // commas, dots and a carriage return are stripped, so "2.0,," gives "2.0". A version that is
  // empty or becomes empty after stripping ("...") makes the whole result nullopt.
  const std::vector<std::pair<std::string, Transition>> rows = {
      {"Plugin \"zaru\" updated from 0.1.3 to 0.1.8 for scope user. Restart to apply changes.",
       VersionTransition{"0.1.3", "0.1.8"}},
      {"\xe2\x9c\x94 Plugin \"zaru\" updated from 0.1.3 to 0.1.8.",
       VersionTransition{"0.1.3", "0.1.8"}},
      {"updated from  1.0  to 2.0,, then", VersionTransition{"1.0", "2.0"}},
      {"updated from 1.0 to 2.0\r", VersionTransition{"1.0", "2.0"}},
      {"Plugin \"zaru\" installed for scope user.", std::nullopt},
      {"", std::nullopt},
      {"moved from a", std::nullopt},
      {"moved from  to 2.0", std::nullopt},     // no from
      {"moved from 1.0 to ...", std::nullopt},  // no to once the dots go
      {"moved from 1.0 to ", std::nullopt},
  };
  for (const auto& [line, want] : rows) EXPECT_EQ(parse_version_transition(line), want) << line;
}

TEST(PostUpdatePlugin, Notices) {
  const VersionTransition t{"0.1.3", "0.1.8"};
  // Given no transition, the reworded notice says "reconciled" and the verified notice says
  // "installed". The true flag adds the note that a login must happen before going live.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {reworded_notice(t),
       "\xe2\x9c\x94 Claude Code plugin \"zaru\" updated from 0.1.3 to 0.1.8. " + RELOAD},
      {reworded_notice(std::nullopt),
       "\xe2\x9c\x94 Claude Code plugin \"zaru\" reconciled. " + RELOAD},
      {verified_notice(VersionTransition{"0.1.13", "0.1.14"}, false),
       "\xe2\x9c\x94 VERIFIED: dorvek marketplace registered + Claude Code plugin \"zaru\" updated "
       "0.1.13 \xe2\x86\x92 0.1.14. Active Claude Code sessions need `/reload-plugins` (new "
       "sessions pick it up automatically)."},
      {verified_notice(std::nullopt, true),
       "\xe2\x9c\x94 VERIFIED: dorvek marketplace registered + Claude Code plugin \"zaru\" "
       "installed. Active Claude Code sessions need `/reload-plugins` (new sessions pick it up "
       "automatically). **Claude Code was just installed** \xe2\x80\x94 run `claude` once to log "
       "in before going live."},
  };
  for (const auto& [got, want] : rows) {
    EXPECT_EQ(got, want);
    // The command's own "Restart to apply changes." advice, seen in the first parsed line, must
    // never carry into a notice.
    EXPECT_EQ(got.find("Restart to apply"), std::string::npos);
  }
}

TEST(PostUpdatePlugin, Sentinel) {
  // The sentinel is returned when either flag is set, and the empty string when neither is.
  EXPECT_EQ(update_message_arbiter(true, false), "!!update-message!!");
  EXPECT_EQ(update_message_arbiter(false, true), "!!update-message!!");
  EXPECT_EQ(update_message_arbiter(true, true), "!!update-message!!");
  EXPECT_EQ(update_message_arbiter(false, false), "");
}

// The installer runs only as a downloaded file: the address is the compiled-in https one, no
// download is piped into an evaluator, and no outside value is spliced into the command text.
TEST(PostUpdatePlugin, Installer) {
  const auto command = claude_installer_command();
  EXPECT_EQ(command.program, "powershell");
  // The target folder reaches the script only through the CLAUDE_KIV_INSTALLER_DIR environment
  // variable at run time. The script fixes only the file name inside it, then runs the saved file.
  const std::string script =
      "$ErrorActionPreference = 'Stop'; $ProgressPreference = 'SilentlyContinue'; $f = Join-Path "
      "$env:CLAUDE_KIV_INSTALLER_DIR 'install.ps1'; Invoke-WebRequest -UseBasicParsing -Uri "
      "'https://claude.ai/install.ps1' -OutFile $f; & $f";
  EXPECT_EQ(command.args, (Words{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                 "-Command", script}));
  const std::string joined = util::join(command.args, " ");
  // This is checked on the joined text, so a pipe or iex would be caught in any argument, not only
  // in the script.
  EXPECT_EQ(joined.find("iex"), std::string::npos);
  EXPECT_EQ(joined.find("| "), std::string::npos);
  // By hand the same rule holds: the download lands in a file, and that file is run.
  const auto steps = claude_manual_install_steps();
  // The hand-run steps mirror the automatic ones: the first saves the download to install.ps1, and
  // the second runs that file with -File.
  EXPECT_EQ(steps[0],
            "Invoke-WebRequest -UseBasicParsing -Uri https://claude.ai/install.ps1 -OutFile "
            "install.ps1");
  EXPECT_EQ(steps[1], "powershell -NoProfile -ExecutionPolicy Bypass -File .\\install.ps1");
  for (const auto& step : steps) {
    EXPECT_EQ(step.find("iex"), std::string::npos) << step;
    EXPECT_EQ(step.find('|'), std::string::npos) << step;
  }
}

}  // namespace post_update_plugin_test
