/*
 * Works out which plugin store a config root reads. When `base`/plugins is a link, its target
 * names the store's plugins folder: the target is stripped of its verbatim prefix and made
 * absolute against `base`, and its parent replaces the config root. Otherwise the root serves
 * itself. store_files then joins the plugins folder and the two registry file names onto whichever
 * root won.
 */
#include "post_update/store.h"

#include "claude_home/plugins.h"
#include "platform/console_run.h"
#include "platform/junction.h"
#include "platform/platform.h"
#include "post_update/plugin.h"

namespace post_update {

namespace {

std::string join(std::string_view dir, std::string_view name) {
  return platform::join_path(dir, name);
}

}  // namespace

// Trailing separators go first, so "/a/plugins/" gives "/a". A bare name such as "plugins" gives
// none, and so does a lone "/", where the separator is the whole path.
std::optional<std::string> parent_folder(std::string_view path) {
  while (path.size() > 1 && platform::is_path_separator(path.back())) path.remove_suffix(1);
  std::size_t at = path.size();
  while (at > 0 && !platform::is_path_separator(path[at - 1])) --at;
  if (at == 0 || at == path.size()) return std::nullopt;
  std::string_view parent = path.substr(0, at - 1);
  // "/plugins" and "C:\plugins" keep the separator that makes their parent a root.
  if (parent.empty() || parent.back() == ':') parent = path.substr(0, at);
  return std::string(parent);
}

std::optional<std::string> canonical_store_root(const std::string& base) {
  const std::string plugins = join(base, claude_home::PLUGINS_DIR);
  // A real folder is never overridden.
  if (!platform::is_junction(plugins)) return std::nullopt;
  const auto target = platform::read_link(plugins);
  if (!target) return std::nullopt;
  std::string path = strip_verbatim(*target);
  // A relative target is resolved against `base`, the folder that holds the link itself.
  if (!platform::is_absolute_path(path)) path = join(base, path);
  return parent_folder(path);
}

StoreFiles store_files(const std::string& config_root) {
  // Without a readable link the config root is its own store, so an account root with a real
  // folder reads its own registry files.
  const std::string store =
      join(canonical_store_root(config_root).value_or(config_root), claude_home::PLUGINS_DIR);
  return {join(store, claude_home::INSTALLED_PLUGINS_FILE),
          join(store, claude_home::KNOWN_MARKETPLACES_FILE)};
}

}  // namespace post_update
