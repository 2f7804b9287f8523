// Junctions are exercised where the system has them or their stand-in: wine 8 makes none, so
// under wine the test only checks that a plain folder is no junction.
#include "platform/junction.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace platform_junction_test {

using testing_support::TempDir;

TEST(Junction, MakeAndRecognise) {
  TempDir dir;
  const std::string target = dir.path() + "/target & 100% ^x";
  const std::string link = dir.path() + "/link";
  ASSERT_TRUE(platform::create_dirs(target));
  EXPECT_FALSE(platform::is_junction(target));
  EXPECT_FALSE(platform::is_junction(dir.path() + "/nothing"));
  const auto made = platform::make_junction(link, target).error();
  if (made && !platform::exists(link)) GTEST_SKIP() << "no junctions here: " << *made;
  ASSERT_EQ(made, std::nullopt);
  EXPECT_TRUE(platform::is_junction(link));
  ASSERT_TRUE(platform::write_file_atomic(target + "/f", "x"));
  EXPECT_EQ(platform::read_file(link + "/f"), "x");
  // A second junction at the same place fails and leaves the first alone.
  EXPECT_FALSE(platform::make_junction(link, target));
  EXPECT_TRUE(platform::is_junction(link));
}

}  // namespace platform_junction_test
