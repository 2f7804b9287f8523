/*
 * Checks the accounts module: where its folders sit under a home, which account names pass and the
 * exact sentence for each refusal, how the home is picked, and when a child process is pointed at
 * an account root. The fixture tests run in a TempHomeTest home, changing variables through env_
 * and making real folders under home_.
 */
#include "accounts/accounts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console_run.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "util/text.h"

namespace accounts_accounts_test {

using testing_support::TempHomeTest;

// The layout is joined in the system's own style: "C:\\h\\.claude-kiv" on Windows.
TEST(Accounts, LayoutUnderTheHome) {
  // Expected paths are joined with the system's own separator, so one test holds on both systems.
  const std::string s(1, platform::path_separator());
  const std::string h = platform::is_windows() ? "C:\\h" : "/h";
  EXPECT_EQ(accounts::store_root(h), h + s + ".claude-kiv");
  EXPECT_EQ(accounts::shared_root(h), h + s + ".claude-kiv" + s + "shared");
  EXPECT_EQ(accounts::account_root_in(h, "work"),
            h + s + ".claude-kiv" + s + "accounts" + s + "work");
  // A given primary root is used after trimming; a blank or absent one falls back to .claude under
  // the home.
  EXPECT_EQ(accounts::primary_root(h, std::string("/elsewhere/.claude")), "/elsewhere/.claude");
  EXPECT_EQ(accounts::primary_root(h, std::string(" /cfg\t")), "/cfg");
  EXPECT_EQ(accounts::primary_root(h, std::string("   ")), h + s + ".claude");
  EXPECT_EQ(accounts::primary_root(h, std::nullopt), h + s + ".claude");
}

TEST(Accounts, AccountNames) {
  const std::string allowed = " (allowed: ASCII letters, digits, '-', '_', '.')";
  // Each row pairs a name with nullopt when it passes, or with the exact error otherwise. Leading
  // dots, a final '-', "console" and "com0" pass. Refused: over 64 characters, a leading '-', "."
  // and "..", separators, white space, non-ASCII, device names in any letter case, and a final
  // '.'.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"work", std::nullopt},
      {"acct-2_b.1", std::nullopt},
      {".hidden", std::nullopt},
      {std::string(64, 'a'), std::nullopt},
      {std::string(65, 'a'),
       "invalid account name: \"" + std::string(65, 'a') + "\" (longer than 64 characters)"},
      {"-rf", "invalid account name: \"-rf\" (it begins with '-', which reads as an option)"},
      {"a-", std::nullopt},
      {"console", std::nullopt},
      {"com0", std::nullopt},
      {"", "account name is empty"},
      {".", "invalid account name: \".\""},
      {"..", "invalid account name: \"..\""},
      {"../evil", "invalid account name: \"../evil\"" + allowed},
      {"a/b", "invalid account name: \"a/b\"" + allowed},
      {"a\\b", "invalid account name: \"a\\\\b\"" + allowed},
      {"sp ace", "invalid account name: \"sp ace\"" + allowed},
      {" work", "invalid account name: \" work\"" + allowed},
      {"caf\xc3\xa9", "invalid account name: \"caf\xc3\xa9\"" + allowed},
      {"CON", "invalid account name: \"CON\" (a Windows device name)"},
      {"nul.txt", "invalid account name: \"nul.txt\" (a Windows device name)"},
      {"Lpt9", "invalid account name: \"Lpt9\" (a Windows device name)"},
      {"work.", "invalid account name: \"work.\" (ends in '.', which Windows drops)"},
      {".hidden..", "invalid account name: \".hidden..\" (ends in '.', which Windows drops)"},
  };
  // The quoted name labels a failing row, so a name with control bytes still prints readably.
  for (const auto& [name, error] : rows) {
    EXPECT_EQ(accounts::validate_account(name), error) << util::quote(name);
  }
}

class AccountsHome : public TempHomeTest {};

TEST_F(AccountsHome, PickHomePrefersAnExistingFolder) {
  const std::string t = home_;
  using V = std::vector<std::string>;
  // An existing folder wins wherever it stands in the list. With none existing, the first
  // non-blank candidate is taken. Candidates are trimmed first, and all-blank lists give nullopt.
  EXPECT_EQ(accounts::pick_home(V{"/c/Users/nobody-xyz", t}), t);
  EXPECT_EQ(accounts::pick_home(V{t, "/c/Users/nobody-xyz"}), t);
  EXPECT_EQ(accounts::pick_home(V{"", "  ", "/nope-xyz"}), "/nope-xyz");
  EXPECT_EQ(accounts::pick_home(V{" " + t + "\n", ""}), t);
  EXPECT_EQ(accounts::pick_home(V{"", "  "}), std::nullopt);

  // A blank USERPROFILE counts as unset, so home_dir still answers the test's home.
  env_.set("USERPROFILE", "  ");
  EXPECT_EQ(accounts::home_dir(), home_);
  const char sep = platform::path_separator();
  EXPECT_EQ(accounts::account_root("alt").value(),
            home_ + sep + ".claude-kiv" + sep + "accounts" + sep + "alt");
  EXPECT_FALSE(accounts::account_root("../evil").ok());
  // With both variables gone there is no home, and account_root answers an error sentence instead
  // of a path.
  env_.set("USERPROFILE", std::nullopt);
  env_.set("HOME", std::nullopt);
  EXPECT_EQ(accounts::home_dir(), std::nullopt);
  EXPECT_EQ(accounts::account_root("alt").error(), "neither $HOME nor %USERPROFILE% is set");
}

TEST_F(AccountsHome, PointAtAccount) {
  platform::ProcessSpec command;
  command.env_set = {{"KEEP", "1"}};
  const auto before = command.env_set;
  // No account was asked for, so there is nothing to do and no warning.
  EXPECT_EQ(accounts::point_at_account(command, std::nullopt, "psyche"), std::nullopt);

  const std::string root = accounts::account_root_in(home_, "x");
  // Each refusal returns one warning line that names the command and ends in the fallback, and
  // leaves command.env_set as it was.
  EXPECT_EQ(accounts::point_at_account(command, std::string("x"), "psyche"),
            "claude-kiv psyche: account root " + root +
                " does not exist (run `claude-kiv alt init x`) \xe2\x80\x94 using the default "
                "config root\n");
  EXPECT_EQ(accounts::point_at_account(command, std::string("a/b"), "psyche"),
            "claude-kiv psyche: --account: invalid account name: \"a/b\" (allowed: ASCII letters, "
            "digits, '-', '_', '.') \xe2\x80\x94 using the default config root\n");
  EXPECT_EQ(command.env_set, before);

  // Made, but its init stopped before the session folders: never handed to a child either.
  ASSERT_TRUE(platform::create_dirs(root));
  ASSERT_TRUE(platform::create_dirs(root + "/todos"));
  EXPECT_EQ(accounts::point_at_account(command, std::string("x"), "psyche"),
            "claude-kiv psyche: account root " + root +
                " lacks its session folders (projects, file-history, shell-snapshots, "
                "session-env); run `claude-kiv alt init x` to finish it \xe2\x80\x94 using the "
                "default config root\n");
  EXPECT_EQ(command.env_set, before);

  for (const auto d : accounts::SHARED_TREE_DIRS) {
    ASSERT_TRUE(platform::create_dirs(root + "/" + std::string(d)));
  }
  // With every session folder present there is no warning, and CLAUDE_CONFIG_DIR is appended after
  // the entries already there.
  EXPECT_EQ(accounts::point_at_account(command, std::string("x"), "psyche"), std::nullopt);
  EXPECT_EQ(command.env_set.back(), std::make_pair(std::string("CLAUDE_CONFIG_DIR"), root));

  env_.set("USERPROFILE", std::nullopt);
  env_.set("HOME", std::nullopt);
  platform::ProcessSpec other;
  // A missing home is only a warning too, with the caller's command name as given.
  EXPECT_EQ(
      accounts::point_at_account(other, std::string("x"), "echo-commune"),
      "claude-kiv echo-commune: neither $HOME nor %USERPROFILE% is set \xe2\x80\x94 using the "
      "default config root\n");
}

TEST_F(AccountsHome, ListAccountRoots) {
  // With no accounts folder yet, the list is empty.
  EXPECT_TRUE(accounts::list_account_roots(home_).empty());
  for (const char* name : {"zeta", "alpha", "bad name"}) {
    ASSERT_TRUE(platform::create_dirs(accounts::account_root_in(home_, name)));
  }
  ASSERT_TRUE(platform::write_file_atomic(accounts::account_root_in(home_, "file"), "x"));
  // Only folders with a valid name count: "bad name" and the plain file "file" are left out, and
  // the rest come sorted by name.
  EXPECT_EQ(accounts::list_account_roots(home_),
            (std::vector<std::string>{accounts::account_root_in(home_, "alpha"),
                                      accounts::account_root_in(home_, "zeta")}));
}

}  // namespace accounts_accounts_test
