/*
 * Builds the paths of the account layout from a home folder, checks account names, and points a
 * child process at an account root. Every entry that takes a name runs validate_account first.
 * home_dir then supplies the home folder and account_root_in the root. point_at_account changes
 * the child's environment only after the name, the home folder, the root and all its session
 * folders have passed. A failure at any step leaves the environment as it was.
 */
#include "accounts/accounts.h"

#include <algorithm>
#include <cctype>

#include "claude_home/claude_home.h"
#include "util/text.h"

namespace accounts {

namespace {

// The cast to unsigned char keeps bytes above 127 in the range std::isalnum accepts.
bool is_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

std::string join(std::string_view dir, std::string_view name) {
  return platform::join_path(dir, name);
}

}  // namespace

std::string store_root(std::string_view home) { return join(home, ".claude-kiv"); }

std::string shared_root(std::string_view home) { return join(store_root(home), "shared"); }

std::string account_root_in(std::string_view home, std::string_view name) {
  return join(join(store_root(home), "accounts"), name);
}

std::string primary_root(std::string_view home, const std::optional<std::string>& config_dir) {
  // The trimmed value is returned, so "  /cfg " gives "/cfg"; a blank or absent one falls back to
  // the default root.
  if (config_dir && !util::is_blank(*config_dir)) return std::string(util::trim(*config_dir));
  return claude_home::default_config_root(home);
}

std::optional<std::string> pick_home(const std::vector<std::string>& candidates) {
  std::vector<std::string> left;
  for (const auto& c : candidates) {
    if (!util::is_blank(c)) left.emplace_back(util::trim(c));
  }
  for (const auto& c : left) {
    if (platform::is_dir(c)) return c;
  }
  if (left.empty()) return std::nullopt;
  return left.front();
}

std::optional<std::string> home_dir() {
  return pick_home(
      {platform::get_env("USERPROFILE").value_or(""), platform::get_env("HOME").value_or("")});
}

// The checks run in order and the first failure is the answer. "." and ".." pass the character
// check, so they are caught before it. "-a" passes the character check and fails on its leading
// '-'.
std::optional<std::string> validate_account(std::string_view name) {
  if (name.empty()) return "account name is empty";
  const std::string shown = util::quote(name);
  if (name == "." || name == "..") return "invalid account name: " + shown;
  if (!std::all_of(name.begin(), name.end(), is_name_char)) {
    return "invalid account name: " + shown + " (allowed: ASCII letters, digits, '-', '_', '.')";
  }
  if (name.front() == '-') {
    return "invalid account name: " + shown + " (it begins with '-', which reads as an option)";
  }
  if (name.size() > ACCOUNT_NAME_MAX) {
    return "invalid account name: " + shown + " (longer than " + std::to_string(ACCOUNT_NAME_MAX) +
           " characters)";
  }
  if (util::is_windows_device_name(name)) {
    return "invalid account name: " + shown + " (a Windows device name)";
  }
  // Windows drops it, so the root would be made under another account's name.
  if (name.back() == '.') {
    return "invalid account name: " + shown + " (ends in '.', which Windows drops)";
  }
  return std::nullopt;
}

util::Result<std::string> account_root(std::string_view name) {
  if (auto error = validate_account(name)) return util::Error{*error};
  const auto home = home_dir();
  if (!home) return util::Error{"neither $HOME nor %USERPROFILE% is set"};
  return account_root_in(*home, name);
}

std::optional<std::string> point_at_account(platform::ProcessSpec& command,
                                            const std::optional<std::string>& account,
                                            std::string_view label) {
  // With no account requested there is no notice and the child keeps its environment.
  if (!account) return std::nullopt;
  const std::string prefix = "claude-kiv " + std::string(label) + ": ";
  const std::string fallback = " \xe2\x80\x94 using the default config root\n";
  if (auto error = validate_account(*account)) return prefix + "--account: " + *error + fallback;
  const auto home = home_dir();
  if (!home) return prefix + "neither $HOME nor %USERPROFILE% is set" + fallback;
  const std::string root = account_root_in(*home, *account);
  if (!platform::is_dir(root)) {
    return prefix + "account root " + root + " does not exist (run `claude-kiv alt init " +
           *account + "`)" + fallback;
  }
  // The session folders are checked before the environment is touched, so a root that init left
  // unfinished never reaches Claude Code.
  if (const auto missing = missing_session_folders(root); !missing.empty()) {
    return prefix + unfinished_root_text(root, *account, missing) + fallback;
  }
  // Earlier removals and settings of the variable are dropped first, so the value appended last is
  // the only entry that names it.
  std::erase(command.env_remove, std::string(CONFIG_DIR_VAR));
  std::erase_if(command.env_set, [](const auto& p) { return p.first == CONFIG_DIR_VAR; });
  command.env_set.emplace_back(CONFIG_DIR_VAR, root);
  return std::nullopt;
}

void apply_account(platform::ProcessSpec& command, const std::optional<std::string>& account,
                   std::string_view label) {
  if (auto notice = point_at_account(command, account, label)) platform::write_stderr(*notice);
}

std::vector<std::string> missing_session_folders(const std::string& root) {
  std::vector<std::string> missing;
  for (const auto d : SHARED_TREE_DIRS) {
    if (!platform::is_dir(join(root, d))) missing.emplace_back(d);
  }
  return missing;
}

std::string unfinished_root_text(const std::string& root, std::string_view name,
                                 const std::vector<std::string>& missing) {
  return "account root " + root + " lacks its session folders (" + util::join(missing, ", ") +
         "); run `claude-kiv alt init " + std::string(name) + "` to finish it";
}

std::vector<std::string> list_account_roots(std::string_view home) {
  const std::string accounts_dir = join(store_root(home), "accounts");
  std::vector<std::string> names = platform::list_dir(accounts_dir);
  // Sorting before filtering gives name order. Entries that fail validate_account (say "-x") or
  // are not folders are skipped.
  std::sort(names.begin(), names.end());
  std::vector<std::string> roots;
  for (const auto& name : names) {
    const std::string root = join(accounts_dir, name);
    if (!validate_account(name) && platform::is_dir(root)) roots.push_back(root);
  }
  return roots;
}

}  // namespace accounts
