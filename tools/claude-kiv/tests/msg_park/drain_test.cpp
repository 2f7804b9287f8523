#include "msg_park/drain.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "msg_park/folder.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace {

TEST(ParkDrain, ParkDrainsInArrivalOrderAndCommitsOnlyWhatItDrained) {
  testing_support::TempDir tmp;
  const std::string home = tmp.path();
  const std::string dir = msg_park::park_folder(home, "tavo");
  const auto park = [&dir](const std::string& name, const std::string& body) {
    platform::create_dirs(dir);
    platform::write_file_atomic(dir + "/" + name, body);
    return dir + "/" + name;
  };
  const msg_park::Log log = [](std::string_view) {};
  park("0000000000002-000000.park", "second");
  park("0000000000001-000005.park", "first");
  const std::string writing = park("0000000000001-000006.park.77.tmp", "half-written");
  // A writer killed mid-park two minutes ago: the drain's listing sweeps it.
  const std::string killed = park("0000000000001-000004.park.78.tmp", "half");
  ASSERT_TRUE(platform::set_modified_ms(killed, platform::now_ms() - 120'000));
  msg_park::Drains drains;
  EXPECT_EQ(msg_park::pending(dir),
            (std::vector<std::string>{"0000000000001-000005.park", "0000000000002-000000.park"}));
  EXPECT_TRUE(msg_park::pending(msg_park::park_folder(home, "other")).empty());
  const std::vector<std::string> want = {"first", "second"};
  EXPECT_EQ(drains.drain(dir, "tavo", log), want);
  EXPECT_FALSE(platform::exists(killed));
  EXPECT_TRUE(platform::exists(writing));
  EXPECT_EQ(drains.drain(dir, "tavo", log), want);  // non-destructive
  const std::string late = park("0000000000003-000000.park", "late");
  drains.commit("tavo", log);
  drains.release("tavo");
  EXPECT_TRUE(platform::exists(late));
  EXPECT_EQ(drains.drain(dir, "tavo", log), std::vector<std::string>{"late"});
  EXPECT_TRUE(drains.drain(msg_park::park_folder(home, "nobody"), "nobody", log).empty());
}

}  // namespace
