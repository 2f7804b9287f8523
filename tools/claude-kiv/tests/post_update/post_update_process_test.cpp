// `claude-kiv post-update` as the kiv core runs it: the update context on standard input, the
// stand-in `claude`, `ccs` and `powershell` on PATH (each a copy of the stand-in, logging its
// calls), Claude Code's plugin files under a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console_run.h"
#include "platform/platform.h"
#include "post_update/plugin.h"
#include "post_update/run.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "util/json.h"

namespace post_update_post_update_process_test {

using testing_support::ProcessHarness;
using Words = std::vector<std::string>;
using util::Json;

// Update context saying the adapter update was applied; it is passed to the program on standard
// input.
const std::string APPLIED =
    R"({"adapter_applied":true,"adapter_name":"claude-kiv","version":"0.8.0"})";
// Expected to close standard output in rows where the program prints the update message; it is
// compared byte for byte.
const std::string SENTINEL = "!!update-message!!\n";
// Separator inside every expected diagnostic; it is kept as raw bytes so that comparisons match
// the program's output exactly.
const std::string DASH = "\xe2\x80\x94";
// With REGISTERED, this is the on-disk state that sends the program down the update path (REFRESH
// and UPDATE) instead of ADD and INSTALL.
const std::string INSTALLED = R"({"version":2,"plugins":{"zaru@dorvek":[{"scope":"user"}]}})";
const std::string REGISTERED =
    R"({"dorvek":{"source":{"source":"github","repo":"Quillmoor/dorvek"}}})";
const std::string UPDATED =
    "Checking for updates for plugin \"zaru@dorvek\"\xe2\x80\xa6\n\xe2\x9c\x94 Plugin \"zaru\" "
    "updated from 0.1.3 to 0.1.8 for scope user. Restart to apply changes.\n";
// The four argument lists the program passes to claude or ccs; line() turns each one into the
// logged form.
const Words ADD = {"plugin", "marketplace", "add", "Quillmoor/dorvek"};
const Words REFRESH = {"plugin", "marketplace", "update", "dorvek"};
const Words INSTALL = {"plugin", "install", "zaru@dorvek"};
const Words UPDATE = {"plugin", "update", "zaru@dorvek"};

std::string verified_line(bool updated, bool just_installed) {
  return post_update::verified_notice(
             updated ? std::optional(post_update::VersionTransition{"0.1.3", "0.1.8"})
                     : std::nullopt,
             just_installed) +
         "\n";
}

// Each test gets its own ProcessHarness, with a temporary root and home, and bin_ under that root
// is the only folder on PATH.
class PostUpdateProcess : public ::testing::Test {
 protected:
  // Only the named stand-ins are on PATH.
  void programs(const Words& names, const std::string& dir = "") {
    // With no dir given, the programs go into bin_, the folder run() puts on PATH.
    const std::string to = dir.empty() ? bin_ : dir;
    platform::create_dirs(to);
    const std::string suffix = testing_support::exe_suffix();
    for (const auto& name : names) {
      platform::copy_file_new(testing_support::build_dir() + "/standin-bin/claude" + suffix,
                              to + "/" + name + suffix);
    }
  }
  // Prepends the post-update subcommand and feeds context on standard input, with PATH set to bin_
  // alone. STANDIN_ENV names the variable whose value InstallerRunsOnlyWithTheFlag later reads
  // from the logged call's env.
  testing_support::RunResult run(const std::string& context, const Words& args = {}) {
    Words all = {"post-update"};
    all.insert(all.end(), args.begin(), args.end());
    return h_.run(all, context,
                  {{"PATH", bin_}, {"STANDIN_ENV", std::string(post_update::INSTALLER_DIR_VAR)}});
  }
  // Seeds both plugin files under the temporary home, creating the folder first so that the writes
  // cannot fail for lack of it.
  void store(const std::string& plugins, const std::string& marketplaces) {
    platform::create_dirs(h_.path(".claude/plugins"));
    platform::write_file_atomic(plugins_file(), plugins);
    platform::write_file_atomic(marketplaces_file(), marketplaces);
  }
  // Paths under the home folder as the program builds them: in the system's own style.
  std::string under_home(const std::string& rel) const {
    // Built with native separators so that expected messages which quote these paths match the
    // program's output, as in the garbage row of FailuresAndBadInput.
    return h_.home() + platform::path_separator() + platform::native_separators(rel);
  }
  std::string plugins_file() const { return under_home(".claude/plugins/installed_plugins.json"); }
  std::string marketplaces_file() const {
    return under_home(".claude/plugins/known_marketplaces.json");
  }
  // "tool: arg arg ..." per call, in order.
  Words calls() const {
    Words out;
    for (const auto& c : h_.calls()) {
      std::string line = c["tool"].get<std::string>() + ":";
      for (const auto& a : c["argv"]) line += " " + a.get<std::string>();
      out.push_back(line);
    }
    return out;
  }

  ProcessHarness h_;
  // h_ is declared before bin_, so h_.root() is ready when bin_ is initialised; swapping the two
  // declarations would read an unconstructed harness.
  std::string bin_ = h_.root() + "/bin";
};

// For example, line("claude", UPDATE) gives "claude: plugin update zaru@dorvek".
std::string line(const std::string& tool, const Words& args) {
  std::string out = tool + ":";
  for (const auto& a : args) out += " " + a;
  return out;
}

// With both files present: claude alone refreshes and updates; with ccs also present, ccs only
// repeats the update; ccs alone does both steps.
TEST_F(PostUpdateProcess, UpdatePathWithAndWithoutCcs) {
  struct Row {
    Words on_path;
    Words calls;
  };
  const std::vector<Row> rows = {
      {{"claude"}, {line("claude", REFRESH), line("claude", UPDATE)}},
      {{"claude", "ccs"}, {line("claude", REFRESH), line("claude", UPDATE), line("ccs", UPDATE)}},
      {{"ccs"}, {line("ccs", REFRESH), line("ccs", UPDATE)}},
  };
  // The entry names no tool and is matched by leading arguments, so the UPDATE call to claude or
  // ccs prints UPDATED.
  h_.script(Json::parse(R"([{"args":["plugin","update"],"stdout":)" + Json(UPDATED).dump() + "}]"));
  store(INSTALLED, REGISTERED);
  for (const auto& row : rows) {
    // Clearing bin_ and the log makes calls() see only this row's programs and calls.
    platform::remove_tree(bin_);
    platform::remove_file(h_.root() + "/standin.log");
    programs(row.on_path);
    const auto r = run(APPLIED);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, verified_line(true, false) + SENTINEL);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(calls(), row.calls);
  }
}

// With no plugin files, the program adds the marketplace and installs the plugin, whatever the
// context says.
TEST_F(PostUpdateProcess, InstallPathAndWhatItPrints) {
  programs({"claude"});
  // Claude Code records the install in its files; a stand-in that does not leaves it unverified.
  const Json writes = {{plugins_file(), INSTALLED}, {marketplaces_file(), REGISTERED}};
  struct Row {
    std::string context;
    bool writes;
    std::string out;
    std::string err;
  };
  const std::string unverified =
      "claude-kiv post-update: Claude Code reported success, but its plugin files do not list "
      "zaru@dorvek and the dorvek marketplace " +
      DASH + " the result is not verified\n";
  // When the context reports the adapter as not applied, the program prints this notice instead of
  // the verified one.
  const std::string reconciled = post_update::reworded_notice(std::nullopt) + "\n";
  const std::vector<Row> rows = {
      {APPLIED, true, verified_line(false, false) + SENTINEL, ""},
      {"", true, verified_line(false, false) + SENTINEL, ""},
      {R"({"adapter_applied":false})", false, reconciled + SENTINEL, unverified},
  };
  for (const auto& row : rows) {
    // Removing .claude sends every row down the install path again.
    platform::remove_tree(h_.path(".claude"));
    platform::remove_file(h_.root() + "/standin.log");
    // Only rows with writes make INSTALL record the plugin and marketplace; without them, the run
    // ends unverified on standard error but still exits 0.
    h_.script(row.writes ? Json::array({{{"args", INSTALL}, {"files", writes}}}) : Json::array());
    const auto r = run(row.context);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(calls(), (Words{line("claude", ADD), line("claude", INSTALL)}));
  }
}

// Without --install-claude nothing is installed: the hint for a person, and a status of its own.
TEST_F(PostUpdateProcess, NoClaudeCodeWithoutLeaveToInstall) {
  // Only powershell is on PATH; without --install-claude it is never run, so the log stays empty
  // and the status is NO_CLAUDE_CODE.
  programs({"powershell"});
  for (const auto& [context, sentinel] :
       std::vector<std::pair<std::string, std::string>>{{APPLIED, SENTINEL}, {"{}", ""}}) {
    const auto r = run(context);
    EXPECT_EQ(r.exit_code, post_update::NO_CLAUDE_CODE);
    EXPECT_EQ(r.out,
              "Claude Code is not installed (neither claude nor ccs was found). Install it in "
              "PowerShell (download the installer to a file, then run that file), then run "
              "`claude-kiv post-update` again:\n  Invoke-WebRequest -UseBasicParsing -Uri "
              "https://claude.ai/install.ps1 -OutFile install.ps1\n  powershell -NoProfile "
              "-ExecutionPolicy Bypass -File .\\install.ps1\n" +
                  sentinel);
    EXPECT_EQ(r.err,
              "claude-kiv post-update: neither claude nor ccs is on PATH, and the installer runs "
              "only with --install-claude " +
                  DASH + " the plugin was not reconciled\n");
  }
  EXPECT_EQ(calls(), Words{});
}

// Only powershell is on PATH, and the flag lets the program run the installer and then look for
// claude.
TEST_F(PostUpdateProcess, InstallerRunsOnlyWithTheFlag) {
  programs({"powershell"});
  // The place where the first row's installer puts claude; it is outside PATH, so the program must
  // look there itself.
  const std::string native = h_.path(".local/bin/claude" + testing_support::exe_suffix());
  const auto installer = post_update::claude_installer_command();
  struct Row {
    Json script;
    int exit;
    std::string out;
    std::string err;
    Words claude_calls;
  };
  const Json writes = {{plugins_file(), INSTALLED}, {marketplaces_file(), REGISTERED}};
  // Rows: the installer places claude and the run goes on to ADD and INSTALL; the installer fails,
  // and only the first non-empty line of its standard error is quoted; the installer succeeds but
  // no claude appears. Both failure rows exit 1.
  const std::vector<Row> rows = {
      // The installer puts claude where Claude Code's own installer does; this run's PATH does
      // not know it yet.
      {Json::array({{{"tool", "powershell"}, {"copy_self_to", native}},
                    {{"tool", "claude"}, {"args", INSTALL}, {"files", writes}}}),
       0,
       verified_line(false, true) + SENTINEL,
       "",
       {line("claude", ADD), line("claude", INSTALL)}},
      {Json::array({{{"tool", "powershell"},
                     {"exit", 1},
                     {"stderr", "\nInvoke-WebRequest : 404\nmore\n"}}}),
       1,
       SENTINEL,
       "claude-kiv post-update: the Claude Code installer (powershell) failed with status 1: "
       "Invoke-WebRequest : 404 " +
           DASH +
           " install Claude Code by hand in PowerShell: Invoke-WebRequest -UseBasicParsing -Uri "
           "https://claude.ai/install.ps1 -OutFile install.ps1, then powershell -NoProfile "
           "-ExecutionPolicy Bypass -File .\\install.ps1\n",
       {}},
      {Json::array(),
       1,
       SENTINEL,
       "claude-kiv post-update: the Claude Code installer finished, but no claude was found on "
       "PATH or in " +
           under_home(".local/bin") + " " + DASH +
           " open a new console, run `claude` once to log in, then run `claude-kiv post-update` "
           "again\n",
       {}},
  };
  for (const auto& row : rows) {
    // Each row starts without an installed claude or plugin files.
    platform::remove_tree(h_.path(".local"));
    platform::remove_tree(h_.path(".claude"));
    platform::remove_file(h_.root() + "/standin.log");
    h_.script(row.script);
    const auto r = run(APPLIED, {"--install-claude"});
    EXPECT_EQ(r.exit_code, row.exit);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    const auto logged = h_.calls();
    // The first logged call is always the installer, with exactly the arguments of
    // claude_installer_command().
    ASSERT_GE(logged.size(), 1u);
    EXPECT_EQ(logged[0]["tool"], "powershell");
    EXPECT_EQ(logged[0]["argv"].get<Words>(), installer.args);
    // The script lands in a private folder of its own, gone afterwards.
    const auto dir = logged[0]["env"][std::string(post_update::INSTALLER_DIR_VAR)];
    ASSERT_TRUE(dir.is_string());
    EXPECT_FALSE(platform::exists(dir.get<std::string>()));
    // Calls after the installer are compared in the same form as line() gives.
    Words rest;
    for (std::size_t i = 1; i < logged.size(); ++i) {
      rest.push_back(line(logged[i]["tool"].get<std::string>(), logged[i]["argv"].get<Words>()));
    }
    EXPECT_EQ(rest, row.claude_calls);
  }
}

TEST_F(PostUpdateProcess, FailuresAndBadInput) {
  programs({"claude"});
  const std::string prefix = "claude-kiv post-update: ";
  const std::string not_reconciled = " " + DASH + " the plugin was not reconciled\n";
  struct Row {
    std::string name;
    std::string context;
    // "-" leaves that file unwritten, while the plugins folder is still created.
    std::string plugins, marketplaces;  // "-": no file
    Json script;
    int exit;
    std::string out;
    std::string err;
    Words calls;
  };
  // A failed marketplace add or plugin update exits 1, quoting standard error or, if that is
  // empty, standard output. A failed refresh is only a warning, and the update still runs. Input
  // that cannot be read is reported, in the order context, marketplaces, plugins, and then treated
  // as absent. A plugin under another name counts as not installed, while a marketplace with the
  // same repo under another name counts as registered, hence REFRESH then INSTALL.
  const std::vector<Row> rows = {
      {"marketplace add fails",
       APPLIED,
       "-",
       "-",
       Json::array(
           {{{"args", ADD},
             {"exit", 1},
             {"stderr", "\xe2\x9c\x98 Failed to add marketplace: offline\nOriginal error: x\n"}}}),
       1,
       SENTINEL,
       prefix +
           "`claude plugin marketplace add Quillmoor/dorvek` failed with status 1: "
           "\xe2\x9c\x98 Failed to add marketplace: offline" +
           not_reconciled,
       {line("claude", ADD)}},
      {"plugin update fails, nothing applied",
       "",
       INSTALLED,
       REGISTERED,
       Json::array({{{"args", UPDATE}, {"exit", 2}, {"stdout", "no luck\n"}}}),
       1,
       "",
       prefix + "`claude plugin update zaru@dorvek` failed with status 2: no luck" + not_reconciled,
       {line("claude", REFRESH), line("claude", UPDATE)}},
      {"a failed refresh leaves the catalog on disk",
       "",
       INSTALLED,
       REGISTERED,
       Json::array({{{"args", REFRESH}, {"exit", 1}}}),
       0,
       verified_line(false, false) + SENTINEL,
       prefix + "`claude plugin marketplace update dorvek` failed with status 1 " + DASH +
           " the plugin is synced against the catalog already on disk\n",
       {line("claude", REFRESH), line("claude", UPDATE)}},
      {"garbage everywhere",
       "not json",
       "{\"plugins\":",
       "\xff\xfe",
       Json::array(),
       0,
       post_update::reworded_notice(std::nullopt) + "\n" + SENTINEL,
       prefix + "the update context on standard input is not a JSON object " + DASH +
           " the adapter update is taken as not applied\n" + prefix + marketplaces_file() +
           " is not a JSON object " + DASH + " the marketplace is taken as not registered\n" +
           prefix + plugins_file() + " is not a JSON object " + DASH +
           " the plugin is taken as not installed\n" + prefix +
           "Claude Code reported success, but its plugin files do not list zaru@dorvek and the "
           "dorvek marketplace " +
           DASH + " the result is not verified\n",
       {line("claude", ADD), line("claude", INSTALL)}},
      {"an old plugin name counts as not installed",
       "[1]",
       R"({"plugins":{"kiv@dorvek":[]}})",
       R"({"my-fork":{"source":{"repo":"Quillmoor/dorvek"}}})",
       Json::array(),
       0,
       post_update::reworded_notice(std::nullopt) + "\n" + SENTINEL,
       prefix + "the update context on standard input is not a JSON object " + DASH +
           " the adapter update is taken as not applied\n" + prefix +
           "Claude Code reported success, but its plugin files do not list zaru@dorvek and the "
           "dorvek marketplace " +
           DASH + " the result is not verified\n",
       {line("claude", REFRESH), line("claude", INSTALL)}},
  };
  for (const auto& row : rows) {
    platform::remove_tree(h_.path(".claude"));
    platform::remove_file(h_.root() + "/standin.log");
    platform::create_dirs(h_.path(".claude/plugins"));
    if (row.plugins != "-") platform::write_file_atomic(plugins_file(), row.plugins);
    if (row.marketplaces != "-") platform::write_file_atomic(marketplaces_file(), row.marketplaces);
    h_.script(row.script);
    const auto r = run(row.context);
    EXPECT_EQ(r.exit_code, row.exit) << row.name;
    EXPECT_EQ(r.out, row.out) << row.name;
    EXPECT_EQ(r.err, row.err) << row.name;
    EXPECT_EQ(calls(), row.calls) << row.name;
  }
}

// A failed ccs update is reported on standard error but leaves the status 0 and the verified
// output unchanged.
TEST_F(PostUpdateProcess, CcsFollowUpFailureIsANoticeOnly) {
  programs({"claude", "ccs"});
  store(INSTALLED, REGISTERED);
  // The entry names a tool and no args, so it answers any ccs call.
  h_.script(Json::parse(R"([{"tool":"ccs","exit":1,"stderr":"Plugin \"zaru\" not found\n"}])"));
  const auto r = run(APPLIED);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, verified_line(false, false) + SENTINEL);
  EXPECT_EQ(r.err,
            "claude-kiv post-update: `ccs plugin update zaru@dorvek` failed with status 1: "
            "Plugin \"zaru\" not found " +
                DASH + " ccs sessions keep the plugin they had\n");
}

// Neither case starts a tool: bin_ was never created, and the log stays empty.
TEST_F(PostUpdateProcess, CommandLine) {
  const auto bad = run("", {"--bogus"});
  EXPECT_EQ(bad.exit_code, post_update::BAD_USAGE);
  EXPECT_EQ(bad.err, "claude-kiv post-update: unknown arg: --bogus\n");
  const auto help = run("", {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, "usage: claude-kiv post-update [--install-claude] < update-context\n");
  EXPECT_EQ(calls(), Words{});
}

// Alive and not a zombie waiting to be reaped.
bool running(std::uint32_t pid) {
  // On Windows, a process counts as alive while it appears in the process snapshot.
  if (platform::is_windows()) {
    for (const auto& row : platform::process_snapshot()) {
      if (row.pid == pid) return true;
    }
    return false;
  }
  // On Linux, the state letter follows the last ')' of /proc/<pid>/stat, because the command name
  // in parentheses may contain ')'. Z and X count as not running, and a missing file means the
  // process is gone.
  const auto stat = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z' &&
         (*stat)[close + 2] != 'X';
}

// A Claude Code command that hangs is ended at its deadline (shortened here, yet long enough for
// a loaded machine, wine's above all, to start the wrapper and its program) and the run fails.
// `claude` is a wrapper (a shell script; the npm install's claude.cmd on Windows) running the
// real program as its child: that program ends with it, also when it left the wrapper's process
// group and session (setsid), where ending the group alone would leave it running.
TEST_F(PostUpdateProcess, HangingClaudeIsEndedWithAllItStarted) {
  platform::create_dirs(bin_);
  const std::string standin =
      testing_support::build_dir() + "/standin-bin/claude" + testing_support::exe_suffix();
  struct Row {
    std::string name, script;
  };
  std::vector<Row> rows;
  if (platform::is_windows()) {
    rows.push_back({"a command shim", "@\"" + standin + "\" %*\r\n"});
  } else {
    rows.push_back({"a child", "#!/bin/sh\n\"" + standin + "\" \"$@\"\n"});
    rows.push_back({"a child in a session of its own",
                    "#!/bin/sh\n/usr/bin/setsid \"" + standin + "\" \"$@\" &\nwait\n"});
  }
  // The first call with leading arguments plugin marketplace, the ADD, sleeps 300 s, far beyond
  // the 10 s deadline used below.
  h_.script(Json::parse(R"([{"args":["plugin","marketplace"],"sleep_ms":300000}])"));
  // reconcile runs in this process rather than through the harness, so the environment is set here
  // and ScopedEnv undoes the changes after the test.
  testing_support::ScopedEnv env;
  env.set("PATH", bin_);
  env.set("HOME", h_.home());
  env.set("USERPROFILE", h_.home());
  env.set("CLAUDE_CONFIG_DIR", std::nullopt);
  env.set("STANDIN_LOG", h_.root() + "/standin.log");
  env.set("STANDIN_SCRIPT", h_.root() + "/script.json");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string wrapper = bin_ + (platform::is_windows() ? "/claude.cmd" : "/claude");
    platform::write_file_atomic(wrapper, row.script);
    // The wrapper is written as a plain file and needs its executable bit before it can be found
    // on PATH and run.
    if (!platform::is_windows()) {
      platform::ProcessSpec chmod;
      chmod.program = "/bin/chmod";
      chmod.args = {"+x", wrapper};
      ASSERT_EQ(platform::run_process(chmod).exit_code, 0);
    }
    // The log file persists across rows, so only calls added after this count are this row's.
    const std::size_t before = h_.calls().size();
    std::string out, err;
    const post_update::Output output{[&](std::string_view t) { out += t; },
                                     [&](std::string_view t) { err += t; }};
    const auto start = std::chrono::steady_clock::now();
    // Both deadlines are 10000 ms, which the message reports as 10 s; APPLIED is why SENTINEL
    // still appears after the failure.
    const int status = post_update::reconcile({false, APPLIED}, {10000, 10000}, output);
    // Far below the hang, with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    EXPECT_EQ(status, post_update::FAILED);
    EXPECT_EQ(out, SENTINEL);
    EXPECT_EQ(err,
              "claude-kiv post-update: `claude plugin marketplace add Quillmoor/dorvek` did not "
              "finish within 10 s and was ended " +
                  DASH + " the plugin was not reconciled\n");
    const auto logged = h_.calls();
    ASSERT_EQ(logged.size(), before + 1);
    const auto pid = logged.back()["pid"].get<std::uint32_t>();
    // Ending the process may not be instant, so the check polls every 50 ms for up to 30 s before
    // failing.
    const auto until = platform::now_ms() + 30000;
    while (running(pid) && platform::now_ms() < until) platform::sleep_ms(50);
    EXPECT_FALSE(running(pid)) << "the program behind the wrapper still runs";
  }
}

}  // namespace post_update_post_update_process_test
