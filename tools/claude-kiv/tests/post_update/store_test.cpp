// The store root of an account root whose plugins folder is a junction (a symbolic link on
// Linux); wine 8 makes no junctions, so there only the cases without a link run.
#include "post_update/store.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/console_run.h"
#include "platform/junction.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace post_update_store_test {

using post_update::canonical_store_root;
using post_update::parent_folder;
using testing_support::TempDir;

TEST(PostUpdateStore, ParentFolder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"/home/x/.claude/plugins", "/home/x/.claude"},
      {"/home/x/.claude/plugins//", "/home/x/.claude"},
      {"/plugins", "/"},
      {"plugins", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, want] : rows) EXPECT_EQ(parent_folder(path), want) << path;
  if (platform::is_windows()) {
    EXPECT_EQ(parent_folder("C:\\Users\\x\\.claude\\plugins"), "C:\\Users\\x\\.claude");
    EXPECT_EQ(parent_folder("C:\\plugins"), "C:\\");
  }
}

TEST(PostUpdateStore, OnlyALinkMovesTheStore) {
  TempDir dir;
  const std::string primary = dir.path() + "/primary";
  const std::string account = dir.path() + "/accounts/work";
  ASSERT_TRUE(platform::create_dirs(primary + "/plugins"));
  ASSERT_TRUE(platform::create_dirs(account));

  EXPECT_EQ(canonical_store_root(account), std::nullopt);  // no plugins at all
  EXPECT_EQ(canonical_store_root(primary), std::nullopt);  // a real folder
  const char sep = platform::path_separator();
  EXPECT_EQ(post_update::store_files(primary).installed_plugins,
            primary + sep + "plugins" + sep + "installed_plugins.json");

  const auto made = platform::make_junction(account + "/plugins", primary + "/plugins").error();
  if (made && !platform::exists(account + "/plugins")) GTEST_SKIP() << "no junctions: " << *made;
  ASSERT_EQ(made, std::nullopt);
  const auto root = canonical_store_root(account);
  ASSERT_TRUE(root.has_value());
  // The same folder once both are made canonical: a file written through one is read at the other.
  ASSERT_TRUE(platform::write_file_atomic(*root + "/plugins/probe", "x"));
  EXPECT_EQ(platform::read_file(primary + "/plugins/probe"), "x");
  EXPECT_EQ(post_update::store_files(account).known_marketplaces,
            *root + sep + "plugins" + sep + "known_marketplaces.json");

  // A relative link counts from the link's own folder, not from wherever the program runs.
  if (!platform::is_windows()) {
    const std::string other = dir.path() + "/other";
    ASSERT_TRUE(platform::create_dirs(other));
    ASSERT_TRUE(platform::make_junction(other + "/plugins", "../primary/plugins"));
    EXPECT_EQ(canonical_store_root(other), other + "/../primary");
  }
}

}  // namespace post_update_store_test
