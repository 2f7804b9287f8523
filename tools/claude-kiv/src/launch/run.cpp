#include "launch/run.h"

#include <optional>

#include "accounts/accounts.h"
#include "accounts/trust_store.h"
#include "claude_code/locate.h"
#include "launch/args.h"
#include "launch/trust.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "util/path.h"
#include "util/text.h"

namespace launch {

namespace {

constexpr int REFUSED = 2;
constexpr int NOT_STARTED = 1;

void say(const std::string& sentence) {
  platform::write_stderr("claude-kiv launch: " + sentence + "\n");
}

// The session's project is the folder it starts in; its label is that folder's name.
std::optional<std::string> folder_name(std::string_view folder) {
  const auto end = folder.find_last_not_of("/\\");
  if (end == std::string_view::npos) return std::nullopt;
  folder = folder.substr(0, end + 1);
  const std::string_view name = util::file_name_of(folder);
  if (name.empty() || name.back() == ':') return std::nullopt;  // a drive root has no name
  return std::string(name);
}

// Where a trust store is unreadable or malformed the session still starts; only the trust
// question comes back.
void seed_trust(const std::optional<std::string>& account_root,
                const std::optional<std::string>& project_folder) {
  const std::string skipped = " \xe2\x80\x94 the project's trust is not seeded";
  if (!project_folder) {
    say("cannot tell the current folder" + skipped);
    return;
  }
  const auto store = accounts::trust_store_path(
      account_root, platform::get_env(std::string(accounts::CONFIG_DIR_VAR)), accounts::home_dir());
  if (!store) {
    say("neither $HOME nor %USERPROFILE% is set" + skipped);
    return;
  }
  const std::string key = project_key(*project_folder);
  const auto written = accounts::rewrite_store(
      *store, {".zaru-trust-tmp", "replace"}, [&](const std::optional<std::string>& current) {
        return seed_startup_approvals(current.value_or(""), key);
      });
  if (!written) say(written.error() + skipped);
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const auto parsed = Args::parse(args);
  if (!parsed) {
    say(parsed.error());
    return REFUSED;
  }
  const Args& a = parsed.value();

  std::optional<std::string> account_root;
  if (a.account) {
    const auto root = accounts::account_root(*a.account);
    if (!root) {
      say(root.error());
      return REFUSED;
    }
    // Claude Code would start on an empty root and ask for a login there.
    if (!platform::is_dir(root.value())) {
      say("account root " + root.value() + " does not exist; run `claude-kiv alt init " +
          *a.account + "` to make it");
      return REFUSED;
    }
    // Half made (alt init stopped early): Claude Code would fill the gaps with folders of the
    // account's own, and its sessions would share no continuity with the others.
    if (const auto missing = accounts::missing_session_folders(root.value()); !missing.empty()) {
      say(accounts::unfinished_root_text(root.value(), *a.account, missing));
      return REFUSED;
    }
    account_root = root.value();
  }

  const std::optional<std::string> project_folder = platform::current_dir();
  const std::optional<std::string> project =
      project_folder ? folder_name(*project_folder) : std::nullopt;
  platform::ProcessSpec spec;
  spec.args = claude_argv(a, a.node, project);
  const auto program = claude_code::locate_cli(a.cli, spec.args);
  if (!program) {
    say(program.error());
    return REFUSED;
  }
  spec.program = program.value();

  seed_trust(account_root, project_folder);

  spec.env_set.emplace_back(KIV_SESSION_NAME, display_name(a.id, a.node, project));
  if (account_root) spec.env_set.emplace_back(accounts::CONFIG_DIR_VAR, *account_root);
  const auto started = platform::run_on_console(spec);
  if (!started.started) {
    say(started.start_error);
    return NOT_STARTED;
  }
  return started.exit_code;
}

}  // namespace launch
