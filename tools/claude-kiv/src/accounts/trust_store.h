// Claude Code's trust store, `.claude.json`: where it lies, and how it is read and rewritten
// without ever losing the user's own content. A store that exists but cannot be read is never
// taken for an empty one; a rewrite happens under a lock, so two writers at once keep both
// changes, and lands whole through a rename.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace accounts {

inline constexpr std::string_view TRUST_STORE_NAME = ".claude.json";

// The store of the config root a session runs on: the account root's when there is one, else
// the config dir's (trimmed, when not blank), else the default store beside `.claude` in home.
std::optional<std::string> trust_store_path(const std::optional<std::string>& account_root,
                                            const std::optional<std::string>& config_dir,
                                            const std::optional<std::string>& home);

// The store's text, nothing when there is no store; "cannot read {}: {}" when it exists but
// cannot be read or is not UTF-8.
util::Result<std::optional<std::string>> read_store(const std::string& path);

struct RewriteNames {
  std::string_view temp_suffix;   // the temporary sibling: path + suffix + "." + a random part
  std::string_view replace_verb;  // "cannot {} {}: {}" when the rename fails
};
// From the current text (nothing when there is no store): the new text, nothing to leave the
// store as it is, or an error sentence.
using StoreEdit =
    std::function<util::Result<std::optional<std::string>>(const std::optional<std::string>&)>;
// Locks the store's folder, reads the store, applies the edit and writes the answer whole: to a
// new, unforeseeably named, flushed temporary sibling with the store's permission bits
// (owner-only for a new store), renamed over the store. A store that is a symbolic link stays
// one: the file it names is the one replaced, beside which the temporary lies. True when the
// store was written.
util::Result<bool> rewrite_store(const std::string& path, const RewriteNames& names,
                                 const StoreEdit& edit);

}  // namespace accounts
