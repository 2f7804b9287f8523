/*
 * Tests claude_code::resolve_windows_cli, which looks up a bare command name along a search-path
 * string and answers the first regular file found with a .cmd or .exe ending, or nothing.
 */
#include "claude_code/locate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/console_run.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace claude_code_locate_test {

TEST(LaunchArgs, ResolveWindowsCli) {
  testing_support::TempDir first, second;
  const std::string slash = platform::is_windows() ? "\\" : "/";
  ASSERT_TRUE(platform::write_file_atomic(first.path() + slash + "fakecli.cmd", "@echo off\r\n"));
  ASSERT_TRUE(platform::write_file_atomic(second.path() + slash + "fakecli.exe", "MZ"));
  ASSERT_TRUE(platform::create_dirs(second.path() + "/dircli.exe"));
  const std::string sep(1, platform::path_list_separator());
  EXPECT_EQ(claude_code::resolve_windows_cli("fakecli", first.path()),
            first.path() + slash + "fakecli.cmd");
  // The first directory wins even though a later one holds an .exe.
  EXPECT_EQ(claude_code::resolve_windows_cli("fakecli", first.path() + sep + second.path()),
            first.path() + slash + "fakecli.cmd");
  // An entry holding no match, here "relative", is passed over.
  EXPECT_EQ(claude_code::resolve_windows_cli("fakecli", "relative" + sep + second.path()),
            second.path() + slash + "fakecli.exe");
  // A directory named dircli.exe does not count, and neither an unknown name nor an absent path
  // list finds anything.
  EXPECT_EQ(claude_code::resolve_windows_cli("dircli", second.path()), std::nullopt);
  EXPECT_EQ(claude_code::resolve_windows_cli("no-such-cli-xyz", first.path()), std::nullopt);
  EXPECT_EQ(claude_code::resolve_windows_cli("fakecli", std::nullopt), std::nullopt);
}

}  // namespace claude_code_locate_test
