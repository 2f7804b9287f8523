// The plugin store a config root uses. An account root's `plugins` folder is a junction into
// the primary config root's (alt init makes it so); Claude Code's registry files then belong to
// the primary root, and the store is read there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace post_update {

// The parent of the target of `base`/plugins when that is a link (a symbolic link or a
// directory junction); none for a real folder, a missing one or an unreadable link. A relative
// link target is taken from the link's own folder.
std::optional<std::string> canonical_store_root(const std::string& base);
// The folder above the last part of a path; none when the path has no folder part.
std::optional<std::string> parent_folder(std::string_view path);

struct StoreFiles {
  std::string installed_plugins;
  std::string known_marketplaces;
};
// The registry files of the store that serves this config root.
StoreFiles store_files(const std::string& config_root);

}  // namespace post_update
