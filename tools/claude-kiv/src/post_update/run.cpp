/*
 * Runs the post-update reconciliation of the plugin. The steps are: read the update context, find
 * claude or ccs (installing Claude Code when allowed and needed), and read Claude Code's plugin
 * files to choose marketplace add or update and plugin install or update. It then runs each step
 * as a child process with a deadline and brings ccs up to date as well. Finally it checks the
 * result against the files and prints the notice. applied_ is set from the context first, and
 * every exit goes through finish, which prints the update sentinel when the plugin was reconciled
 * or the update was applied.
 */
#include "post_update/run.h"

#include <optional>

#include "accounts/accounts.h"
#include "claude_code/locate.h"
#include "claude_home/plugins.h"
#include "platform/platform.h"
#include "post_update/plugin.h"
#include "post_update/store.h"
#include "util/json.h"
#include "util/text.h"

namespace post_update {

namespace {

const std::string DASH = "\xe2\x80\x94";
const std::string NOT_RECONCILED = " " + DASH + " the plugin was not reconciled";
// A measure in bytes, not characters, for failure detail taken from a child's output.
constexpr std::size_t DETAIL_CAP = 300;

// Integer division truncates, so 90500 ms shows as "90 s".
std::string seconds(std::uint64_t ms) { return std::to_string(ms / 1000) + " s"; }

// The first line of a text that `wanted` accepts; empty when none does.
template <class Wanted>
std::string_view find_line(std::string_view text, Wanted wanted) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    // A last line with no newline runs to the end of the text.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (wanted(line)) return line;
    start = end + 1;
  }
  return {};
}

// The first line of a child's output that says something, cut to a readable length.
std::string first_line(std::string_view text) {
  const std::string_view line =
      util::trim(find_line(text, [](std::string_view l) { return !util::is_blank(l); }));
  // A 500-byte line is cut at the last UTF-8 character boundary at or before byte 300, so a
  // multibyte character is never split, and then a marker is added.
  if (line.size() <= DETAIL_CAP) return std::string(line);
  return std::string(line.substr(0, util::char_boundary_at_or_before(line, DETAIL_CAP))) +
         "\xe2\x80\xa6";
}

// Claude Code's own line about the update, among the progress lines it prints around it.
std::string_view update_line(std::string_view answer) {
  return find_line(answer, [](std::string_view l) {
    // Matched as a substring anywhere in the line; the first matching line is used.
    return l.find(" updated from ") != std::string_view::npos;
  });
}

class Reconciliation {
 public:
  Reconciliation(const Request& request, const Limits& limits, const Output& output)
      : request_(request), limits_(limits), output_(output) {}

  int run() {
    // This must come first, because applied_ has to be set before any finish call, including the
    // early returns below.
    read_context();
    auto claude = find_cli("claude");
    const auto ccs = find_cli("ccs");
    bool just_installed = false;
    if (needs_claude_install(claude.has_value(), ccs.has_value())) {
      // install_claude_code returns nullopt only after it has found claude, so from here on at
      // least one program is known.
      if (const auto failed = install_claude_code(claude)) return finish(false, *failed);
      just_installed = true;
    }
    // This dereference relies on that: pick_cli is empty only when neither program was found.
    const std::string primary = *pick_cli(claude.has_value(), ccs.has_value());
    // program is the resolved path that gets run; primary is the short name used in messages and
    // in the ccs follow-up check.
    const std::string& program = claude ? *claude : *ccs;

    const auto files = plugin_files();
    // Without plugin files, both flags are false, so the marketplace is added and the plugin
    // installed.
    const bool registered = files && read_flag(files->known_marketplaces, marketplace_registered_in,
                                               "the marketplace is taken as not registered");
    const bool installed = files && read_flag(files->installed_plugins, plugin_installed_in,
                                              "the plugin is taken as not installed");
    if (registered) {
      // A refresh that fails leaves the catalog already on disk, which the plugin step can use.
      run_cli(program, primary, marketplace_update_args(),
              " " + DASH + " the plugin is synced against the catalog already on disk");
    } else if (!run_cli(program, primary, marketplace_add_args(), NOT_RECONCILED)) {
      return finish(false, FAILED);
    }
    const auto synced = run_cli(program, primary, plugin_sync_args(installed), NOT_RECONCILED);
    if (!synced) return finish(false, FAILED);
    // Only an update has a "from" version; a fresh install keeps the transition empty.
    const auto transition =
        installed ? parse_version_transition(update_line(*synced)) : std::nullopt;

    if (ccs_followup_needed(primary, ccs.has_value())) {
      // A failed follow-up is only reported, and the run still counts as reconciled.
      run_cli(*ccs, "ccs", ccs_followup_args(),
              " " + DASH + " ccs sessions keep the plugin they had");
    }
    report(files, transition, just_installed);
    // The run counts as reconciled even when report could not verify the files.
    return finish(true, RECONCILED);
  }

 private:
  // Only with the operator's leave; a failure status when Claude Code is still not there.
  std::optional<int> install_claude_code(std::optional<std::string>& claude) {
    if (!request_.install_claude) {
      print(
          "Claude Code is not installed (neither claude nor ccs was found). Install it in "
          "PowerShell (download the installer to a file, then run that file), then run "
          "`claude-kiv post-update` again:");
      for (const auto& step : claude_manual_install_steps()) print("  " + step);
      say("neither claude nor ccs is on PATH, and the installer runs only with --install-claude" +
          NOT_RECONCILED);
      // Without --install-claude, the manual steps are printed and the run stops with its own
      // status.
      return NO_CLAUDE_CODE;
    }
    if (!install_claude()) return FAILED;
    // The search is repeated after the install. find_cli also looks in the native folder, because
    // the installer's PATH change does not reach this process.
    claude = find_cli("claude");
    if (claude) return std::nullopt;
    say("the Claude Code installer finished, but no claude was found on PATH or in " +
        native_dir().value_or("~/" + std::string(claude_home::NATIVE_BIN_DIR)) + " " + DASH +
        " open a new console, run `claude` once to log in, then run `claude-kiv post-update` "
        "again");
    return FAILED;
  }

  void report(const std::optional<StoreFiles>& files,
              const std::optional<VersionTransition>& transition, bool just_installed) {
    if (verified(files)) {
      print(verified_notice(transition, just_installed));
      return;
    }
    print(reworded_notice(transition));
    say("Claude Code reported success, but its plugin files do not list " +
        std::string(PLUGIN_REF) + " and the " + std::string(MARKETPLACE) + " marketplace " + DASH +
        " the result is not verified");
  }

  void print(const std::string& line) { output_.out(line + "\n"); }
  void say(const std::string& sentence) {
    output_.err("claude-kiv post-update: " + sentence + "\n");
  }

  int finish(bool reconciled, int status) {
    // applied_ is consulted on every exit, so a failed reconciliation still prints the sentinel
    // when the context reported the update as applied.
    const std::string sentinel = update_message_arbiter(reconciled, applied_);
    if (!sentinel.empty()) print(sentinel);
    return status;
  }

  void read_context() {
    // A blank or absent context leaves applied_ false without a warning.
    if (util::is_blank(request_.context)) return;
    applied_ = update_applied_in(request_.context);
    // The context is parsed again here only to decide whether to warn; update_applied_in itself
    // answers false silently.
    const auto value = util::parse_json(request_.context);
    if (!value || !value->is_object()) {
      say(std::string("the update context on standard input is not a JSON object ") + DASH +
          " the adapter update is taken as not applied");
    }
  }

  static std::optional<std::string> native_dir() {
    const auto home = accounts::home_dir();
    if (!home) return std::nullopt;
    return platform::join_path(*home, platform::native_separators(claude_home::NATIVE_BIN_DIR));
  }

  // On PATH as launch finds it, else where Claude Code's own installer puts it (its PATH change
  // reaches only processes started after it).
  static std::optional<std::string> find_cli(const std::string& name) {
    // Every argument handed to a Claude Code program here is a constant free of cmd.exe syntax.
    if (auto on_path = claude_code::locate_cli(name, {})) return on_path.value();
    const auto dir = native_dir();
    if (!dir) return std::nullopt;
    // Candidates are tried in order, and the first existing file wins.
    for (const auto& candidate : claude_code::program_candidates(name)) {
      const std::string path = platform::join_path(*dir, candidate);
      if (platform::is_file(path)) return path;
    }
    return std::nullopt;
  }

  bool install_claude() {
    const auto steps = claude_manual_install_steps();
    const std::string hint = " " + DASH +
                             " install Claude Code by hand in PowerShell: " + steps[0] + ", then " +
                             steps[1];
    // The folder is removed right after the installer ends, whatever its result.
    const auto dir = platform::make_temp_dir("claude-kiv-installer-");
    if (!dir) {
      say("cannot make a folder for the Claude Code installer" + hint);
      return false;
    }
    const InstallerCommand command = claude_installer_command();
    platform::ProcessSpec spec;
    spec.program = command.program;
    spec.args = command.args;
    spec.stdin_text = "";
    // The folder path reaches the script only through this variable.
    spec.env_set = {{std::string(INSTALLER_DIR_VAR), *dir}};
    spec.timeout_ms = limits_.installer_ms;
    // On timeout the whole process tree is ended, as run_cli explains below.
    spec.end_tree = true;
    spec.end_descendants = true;
    const auto result = platform::run_process(spec);
    platform::remove_tree(*dir);
    return succeeded(result, "the Claude Code installer (" + command.program + ")",
                     limits_.installer_ms, hint);
  }

  // Claude Code's standard output when the command succeeded.
  std::optional<std::string> run_cli(const std::string& program, const std::string& shown,
                                     const std::vector<std::string>& args,
                                     const std::string& consequence) {
    platform::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    spec.stdin_text = "";
    spec.timeout_ms = limits_.plugin_command_ms;
    // A claude.cmd shim runs node under cmd.exe, and a plugin command runs git: ended at the
    // deadline, the whole tree goes, not the shim alone, nor a process that left its session.
    spec.end_tree = true;
    spec.end_descendants = true;
    auto result = platform::run_process(spec);
    const std::string what = "`" + shown + " " + util::join(args, " ") + "`";
    if (!succeeded(result, what, limits_.plugin_command_ms, consequence)) return std::nullopt;
    return std::move(result.out);
  }

  bool succeeded(const platform::ProcessResult& result, const std::string& what,
                 std::uint64_t limit_ms, const std::string& consequence) {
    // The checks run in order: not started, then timed out, then exit status. Only a non-zero exit
    // looks at the output.
    if (!result.started) {
      say("cannot start " + what + ": " + result.start_error + consequence);
      return false;
    }
    if (result.timed_out) {
      say(what + " did not finish within " + seconds(limit_ms) + " and was ended" + consequence);
      return false;
    }
    if (result.exit_code == 0) return true;
    std::string detail = first_line(result.err);
    // Standard error comes first. For example, an exit of 1 with empty stderr and stdout "Error:
    // not found" gives "... failed with status 1: Error: not found" followed by the consequence.
    if (detail.empty()) detail = first_line(result.out);
    say(what + " failed with status " + std::to_string(result.exit_code) +
        (detail.empty() ? "" : ": " + detail) + consequence);
    return false;
  }

  std::optional<StoreFiles> plugin_files() {
    const auto home = accounts::home_dir();
    const auto config_dir = platform::get_env(std::string(accounts::CONFIG_DIR_VAR));
    // Either a home folder or a non-blank config folder is enough to locate the files.
    if (!home && (!config_dir || util::is_blank(*config_dir))) {
      say("neither CLAUDE_CONFIG_DIR nor a home folder is set, so Claude Code's plugin files "
          "cannot be read " +
          DASH + " the marketplace is added and the plugin installed afresh");
      return std::nullopt;
    }
    // When only the config folder is set, the home folder is passed as "".
    return store_files(accounts::primary_root(home.value_or(""), config_dir));
  }

  // A missing file is the state before the first install; anything else unreadable is said.
  bool read_flag(const std::string& path, bool (*reader)(std::string_view),
                 const std::string& consequence) {
    const auto read = platform::read_file_checked(path);
    // A missing file is not reported, since it is the normal state before a first install.
    if (read.outcome == platform::ReadOutcome::Missing) return false;
    if (read.outcome == platform::ReadOutcome::Unreadable) {
      say("cannot read " + path + ": " + read.error + " " + DASH + " " + consequence);
      return false;
    }
    // The text is parsed here only to report bad JSON; the reader parses it again on its own.
    const auto value = util::parse_json(read.text);
    if (!value || !value->is_object()) {
      say(path + " is not a JSON object " + DASH + " " + consequence);
      return false;
    }
    return reader(read.text);
  }

  // Claude Code said it succeeded; its own files confirm it.
  static bool verified(const std::optional<StoreFiles>& files) {
    // The files are read again after the commands ran, so this checks the state they left rather
    // than the flags read before them.
    if (!files) return false;
    const auto plugins = platform::read_file_checked(files->installed_plugins);
    const auto marketplaces = platform::read_file_checked(files->known_marketplaces);
    return plugins.outcome == platform::ReadOutcome::Read &&
           marketplaces.outcome == platform::ReadOutcome::Read &&
           plugin_installed_in(plugins.text) && marketplace_registered_in(marketplaces.text);
  }

  // Held by reference: reconcile builds a temporary that is used within a single expression, so
  // the referenced objects outlive it.
  const Request& request_;
  const Limits& limits_;
  const Output& output_;
  bool applied_ = false;
};

}  // namespace

int reconcile(const Request& request, const Limits& limits, const Output& output) {
  return Reconciliation(request, limits, output).run();
}

int run(const std::vector<std::string>& args) {
  Request request;
  for (const auto& arg : args) {
    // Arguments are read in order. Help returns at once, before any later unknown argument is
    // checked.
    if (arg == "--install-claude") {
      request.install_claude = true;
    } else if (arg == "-h" || arg == "--help") {
      platform::write_stdout("usage: claude-kiv post-update [--install-claude] < update-context\n");
      return RECONCILED;
    } else {
      platform::write_stderr("claude-kiv post-update: unknown arg: " + arg + "\n");
      return BAD_USAGE;
    }
  }
  // A console gives no context; only a pipe or a file does.
  if (!platform::stdin_is_terminal()) request.context = platform::read_stdin_all();
  // Notices go to standard output and diagnostics to standard error, through Output, so that
  // reconcile can be driven with other sinks.
  const Output output{[](std::string_view text) { platform::write_stdout(text); },
                      [](std::string_view text) { platform::write_stderr(text); }};
  // Limits{} supplies the default deadlines for the installer and plugin commands.
  return reconcile(request, Limits{}, output);
}

}  // namespace post_update
