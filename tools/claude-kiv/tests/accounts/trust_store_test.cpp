/*
 * Tests the trust store helpers: which .claude.json path is used, how a read tells a missing file
 * from one that cannot be read, and how rewrite_store passes the current text to an edit function
 * and writes back only what it answers. The rewrite tests inspect the folder afterwards, so a
 * leftover temporary file, a replaced link or changed permission bits would show.
 */
#include "accounts/trust_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace accounts_trust_store_test {

using testing_support::TempDir;
using Text = std::optional<std::string>;

// The first name is the suffix the temporary file takes, as the failed write in
// RewriteLeavesOnlyTheStore shows.
const accounts::RewriteNames NAMES{".zaru-trust-tmp", "replace"};

TEST(TrustStore, Path) {
  const Text acct = "/acct/alt", cfg = "/cfg", home = "/home/u";
  const auto store = [](std::string root) { return platform::join_path(root, ".claude.json"); };
  // An account root wins, then the trimmed config folder. A blank config folder falls back to the
  // home, and with none of them the path is absent.
  EXPECT_EQ(accounts::trust_store_path(acct, cfg, home), store("/acct/alt"));
  EXPECT_EQ(accounts::trust_store_path(std::nullopt, cfg, home), store("/cfg"));
  EXPECT_EQ(accounts::trust_store_path(std::nullopt, Text(" /cfg "), home), store("/cfg"));
  EXPECT_EQ(accounts::trust_store_path(std::nullopt, Text("   "), home), store("/home/u"));
  EXPECT_EQ(accounts::trust_store_path(std::nullopt, std::nullopt, home), store("/home/u"));
  EXPECT_EQ(accounts::trust_store_path(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
}

TEST(TrustStore, ReadTellsMissingFromUnreadable) {
  TempDir dir;
  const std::string store = dir.path() + "/.claude.json";
  // A missing file is a success with no text, kept apart from a failed read.
  EXPECT_EQ(accounts::read_store(store).value(), std::nullopt);
  ASSERT_TRUE(platform::write_file_atomic(store, "{\"a\":1}"));
  EXPECT_EQ(accounts::read_store(store).value(), "{\"a\":1}");
  // A byte that is not UTF-8 makes the read fail instead of being repaired.
  ASSERT_TRUE(platform::write_file_atomic(store, "{\"a\":\"\xff\"}"));
  EXPECT_EQ(accounts::read_store(store).error(),
            "cannot read " + store + ": the file is not UTF-8 text");
  const std::string folder = dir.path() + "/folder.json";
  ASSERT_TRUE(platform::create_dirs(folder));
  // A folder under the store's name fails with its path and the system's reason. Only the prefix
  // is checked, since the reason varies by system.
  const auto unreadable = accounts::read_store(folder);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().rfind("cannot read " + folder + ": ", 0), 0u) << unreadable.error();
}

TEST(TrustStore, RewriteLeavesOnlyTheStore) {
  TempDir dir;
  const std::string store = dir.path() + "/.claude.json";
  std::vector<Text> seen;
  // Records each current text and answers a new object numbered by call count, so the second call
  // must see the first call's output.
  auto edit = [&](const Text& current) -> util::Result<Text> {
    seen.push_back(current);
    return Text("{\"n\":" + std::to_string(seen.size()) + "}");
  };
  EXPECT_TRUE(accounts::rewrite_store(store, NAMES, edit).value());
  EXPECT_TRUE(accounts::rewrite_store(store, NAMES, edit).value());
  // The first call sees no store; the second sees what the first one wrote.
  EXPECT_EQ(seen, (std::vector<Text>{std::nullopt, Text("{\"n\":1}")}));
  EXPECT_EQ(platform::read_file(store), "{\"n\":2}");
  // Only the store remains: no temporary file is left after a rewrite.
  EXPECT_EQ(platform::list_dir(dir.path()), std::vector<std::string>{".claude.json"});

  // An empty answer means no change, so rewrite_store reports false and writes nothing.
  auto keep = [](const Text&) -> util::Result<Text> { return Text(); };
  EXPECT_FALSE(accounts::rewrite_store(store, NAMES, keep).value());
  auto refuse = [](const Text&) -> util::Result<Text> { return util::Error{"no"}; };
  // The edit's error comes out unchanged and the store keeps its text.
  EXPECT_EQ(accounts::rewrite_store(store, NAMES, refuse).error(), "no");
  EXPECT_EQ(platform::read_file(store), "{\"n\":2}");

  // No folder: the write says so and nothing is made.
  const std::string lost = dir.path() + "/missing/.claude.json";
  const auto failed = accounts::rewrite_store(lost, NAMES, edit);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("cannot write " + lost + ".zaru-trust-tmp.", 0), 0u)
      << failed.error();
  // The missing folder is not created to make the write succeed.
  EXPECT_FALSE(platform::exists(dir.path() + "/missing"));
}

// A store kept among the user's dotfiles is a link: it stays one, and the file it names takes
// the new text whole.
TEST(TrustStore, RewriteKeepsAStoreThatIsALink) {
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "wine has no symbolic links";
  TempDir dir;
  const std::string home = dir.path() + "/home";
  const std::string kept = dir.path() + "/dotfiles/claude.json";
  platform::create_dirs(home);
  platform::create_dirs(dir.path() + "/dotfiles");
  platform::write_file_atomic(kept, "{}");
  platform::ProcessSpec ln;
  ln.program = "/bin/ln";
  ln.args = {"-s", "../dotfiles/claude.json", home + "/.claude.json"};
  ASSERT_EQ(platform::run_process(ln).exit_code, 0);
  auto edit = [](const Text&) -> util::Result<Text> { return Text("{\"n\":1}"); };
  EXPECT_TRUE(accounts::rewrite_store(home + "/.claude.json", NAMES, edit).value());
  // The link keeps its relative target and the dotfile holds the new text, so the write went
  // through the link.
  EXPECT_EQ(platform::read_link(home + "/.claude.json"), "../dotfiles/claude.json");
  EXPECT_EQ(platform::read_file(kept), "{\"n\":1}");
  EXPECT_EQ(platform::list_dir(home), std::vector<std::string>{".claude.json"});
  EXPECT_EQ(platform::list_dir(dir.path() + "/dotfiles"), std::vector<std::string>{"claude.json"});
}

TEST(TrustStore, RewriteNeverReadsAnUnreadableStoreAsEmpty) {
  TempDir dir;
  const std::string store = dir.path() + "/.claude.json";
  const std::string bytes = "{\"userID\":\"\xfe\"}";
  ASSERT_TRUE(platform::write_file_atomic(store, bytes));
  bool called = false;
  auto edit = [&](const Text&) -> util::Result<Text> {
    called = true;
    return Text("{}");
  };
  // An unreadable store fails before the edit runs, so the edit never mistakes it for an absent
  // store and overwrites it.
  EXPECT_FALSE(accounts::rewrite_store(store, NAMES, edit).ok());
  EXPECT_FALSE(called);
  EXPECT_EQ(platform::read_file(store), bytes);
}

// The permission bits are a POSIX matter; `stat` is there to read them only on such systems.
TEST(TrustStore, RewriteKeepsPermissionBits) {
  const auto stat_tool = platform::find_program("stat");
  if (!stat_tool) GTEST_SKIP() << "no stat program to read permission bits";
  TempDir dir;
  const std::string store = dir.path() + "/.claude.json";
  auto mode = [&] {
    const auto r = platform::run_process({*stat_tool, {"-c", "%a", store}});
    return r.out;
  };
  auto edit = [](const Text&) -> util::Result<Text> { return Text("{}"); };
  ASSERT_TRUE(accounts::rewrite_store(store, NAMES, edit).ok());
  // A new store gets mode 600, and a mode changed to 640 survives a rewrite.
  EXPECT_EQ(mode(), "600\n");
  ASSERT_TRUE(platform::run_process({"/bin/chmod", {"640", store}}).exit_code == 0);
  ASSERT_TRUE(accounts::rewrite_store(store, NAMES, edit).ok());
  EXPECT_EQ(mode(), "640\n");
}

}  // namespace accounts_trust_store_test
