#include "accounts/trust_store.h"

#include "platform/file_lock.h"
#include "platform/platform.h"
#include "util/text.h"

namespace accounts {

namespace {

std::string in_folder(std::string_view dir, std::string_view name) {
  return platform::join_path(dir, name);
}

std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// `target` is the file itself, not a link that names it: a store kept among the user's dotfiles
// stays a link, and its target is what the rename replaces.
util::Result<bool> write_whole(const std::string& path, const std::string& target,
                               const std::string& text, const RewriteNames& names) {
  // Created new under a name of its own: nothing planted beside the store is followed, and no
  // two writers ever share a temporary.
  const std::string tmp = platform::temp_sibling(target, std::string(names.temp_suffix) + ".");
  if (auto error = platform::write_file_durable(tmp, text, target).error()) {
    platform::remove_file(tmp);
    return util::Error{"cannot write " + tmp + ": " + *error};
  }
  if (auto error = platform::rename_replace(tmp, target, /*write_through=*/true).error()) {
    platform::remove_file(tmp);
    return util::Error{"cannot " + std::string(names.replace_verb) + " " + path + ": " + *error};
  }
  return true;
}

}  // namespace

std::optional<std::string> trust_store_path(const std::optional<std::string>& account_root,
                                            const std::optional<std::string>& config_dir,
                                            const std::optional<std::string>& home) {
  if (account_root) return in_folder(*account_root, TRUST_STORE_NAME);
  if (config_dir && !util::is_blank(*config_dir)) {
    return in_folder(util::trim(*config_dir), TRUST_STORE_NAME);
  }
  if (home) return in_folder(*home, TRUST_STORE_NAME);
  return std::nullopt;
}

util::Result<std::optional<std::string>> read_store(const std::string& path) {
  platform::FileRead read = platform::read_file_checked(path);
  using Outcome = platform::ReadOutcome;
  if (read.outcome == Outcome::Missing) return std::optional<std::string>();
  if (read.outcome == Outcome::Unreadable) {
    return util::Error{"cannot read " + path + ": " + read.error};
  }
  // Read as text it would come back with replacement characters: the rewrite would then
  // change bytes the user never asked to change.
  if (!util::is_valid_utf8(read.text)) {
    return util::Error{"cannot read " + path + ": the file is not UTF-8 text"};
  }
  return std::optional<std::string>(std::move(read.text));
}

util::Result<bool> rewrite_store(const std::string& path, const RewriteNames& names,
                                 const StoreEdit& edit) {
  const std::string target = platform::link_target_path(path);
  const std::string folder = folder_of(target);
  const platform::FileLock lock = platform::lock_folder(folder);
  // Without the folder there is nothing to lock; the write below then says what is missing.
  if (!lock.held() && platform::is_dir(folder)) {
    return util::Error{"cannot lock " + folder + ": " + lock.error()};
  }
  const auto current = read_store(path);
  if (!current) return util::Error{current.error()};
  const auto next = edit(current.value());
  if (!next) return util::Error{next.error()};
  if (!next.value()) return false;
  return write_whole(path, target, *next.value(), names);
}

}  // namespace accounts
