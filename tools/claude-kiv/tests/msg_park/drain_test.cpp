/*
 * Tests how parked messages are drained. Test files are written straight into a park folder, and
 * Drains::drain reads their bodies in file-name order without removing them. commit deletes only
 * the files that the drain read, and release frees the id so a later drain starts over. The second
 * test limits drains by a byte budget and a file limit, then checks what left() reports was
 * skipped.
 */
#include "msg_park/drain.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/temp_home.h"

namespace msg_park_drain_test {

TEST(ParkDrain, ParkDrainsInArrivalOrderAndCommitsOnlyWhatItDrained) {
  testing_support::TempDir tmp;
  const std::string home = tmp.path();
  const std::string dir = msg_park::park_folder(home, "tavo");
  // The folder is created on every call because the first park comes before anything else has made
  // the folder. The helper returns the path so the test can age the file or check that it still
  // exists.
  const auto park = [&dir](const std::string& name, const std::string& body) {
    platform::create_dirs(dir);
    platform::write_file_atomic(dir + "/" + name, body);
    return dir + "/" + name;
  };
  const msg_park::Log log = [](std::string_view) {};
  // These are written newest first: 1-000005 sorts before 2-000000, so "first" drains first even
  // though it was written second.
  park("0000000000002-000000.park", "second");
  park("0000000000001-000005.park", "first");
  // A temporary file stamped with the current time could be another process's write in progress.
  // It must survive the sweep, and it must never be drained.
  const std::string writing = park("0000000000001-000006.park.77.tmp", "half-written");
  // A writer killed mid-park two minutes ago: the drain's listing sweeps it.
  const std::string killed = park("0000000000001-000004.park.78.tmp", "half");
  // Two minutes old puts this file past the one-minute age at which sweeping removes a temporary.
  ASSERT_TRUE(platform::set_modified_ms(killed, platform::now_ms() - 120'000));
  msg_park::Drains drains;
  // pending lists only whole .park names, in sorted order, and leaves out both temporaries.
  EXPECT_EQ(msg_park::pending(dir),
            (std::vector<std::string>{"0000000000001-000005.park", "0000000000002-000000.park"}));
  // A folder that was never created has nothing pending; this does not fail.
  EXPECT_TRUE(msg_park::pending(msg_park::park_folder(home, "other")).empty());
  const std::vector<std::string> want = {"first", "second"};
  EXPECT_EQ(drains.drain(dir, "tavo", log), want);
  EXPECT_FALSE(platform::exists(killed));
  EXPECT_TRUE(platform::exists(writing));
  EXPECT_EQ(drains.drain(dir, "tavo", log), want);  // non-destructive
  // This file arrives after the drain, so the commit below must leave it alone.
  const std::string late = park("0000000000003-000000.park", "late");
  drains.commit("tavo", log);
  drains.release("tavo");
  EXPECT_TRUE(platform::exists(late));
  // After release, a new drain starts from what is still on disk, which now holds only the late
  // file.
  EXPECT_EQ(drains.drain(dir, "tavo", log), std::vector<std::string>{"late"});
  // Draining a folder that does not exist gives no bodies.
  EXPECT_TRUE(drains.drain(msg_park::park_folder(home, "nobody"), "nobody", log).empty());
}

// A drain takes the park up to its byte budget and its file limit, its first file whatever its
// size, and names what it left, in arrival order.
TEST(ParkDrain, ADrainTakesNoMoreThanItsBudgetAndCountsWhatItLeft) {
  // The log discards every message.
  const msg_park::Log log = [](std::string_view) {};
  struct Row {
    std::vector<std::size_t> sizes;
    std::uint64_t budget;
    std::size_t file_limit;
    std::size_t taken;
  };
  // Rows that use ANY run with the default file limit, so only the budget or the file count cuts
  // them short.
  const std::size_t ANY = msg_park::DRAIN_FILE_LIMIT;
  // Worked cases: 100+50 is 150; adding 30 gives 180, which is over 160, so 2 files are taken. All
  // four add up to exactly 190, so a budget that is met is not exceeded. In {10,500,10} at 400,
  // the drain stops at the 500 and never reaches the last 10, even though it would fit. A budget
  // of 0 or a file limit of 0 still takes the first file.
  const std::vector<Row> rows = {
      {{100, 50, 30, 10}, 160, ANY, 2},  // 30 more would pass 160
      {{100, 50, 30, 10}, 190, ANY, 4},
      {{500, 10}, 100, ANY, 1},  // the first file goes whatever its size
      {{10, 500, 10}, 400, ANY, 1},
      {{10}, 0, ANY, 1},
      {{0, 0, 0, 0, 0}, 100, 3, 3},  // empty files count as files
      {{1, 1}, 100, 0, 1},
      {std::vector<std::size_t>(ANY + 5, 1), 1 << 20, ANY, ANY},
      {std::vector<std::size_t>(ANY + 300, 1), 1 << 20, ANY, ANY},
  };
  // Each row gets its own temporary home, so no row sees another row's files.
  for (const auto& r : rows) {
    testing_support::TempDir tmp;
    const std::string dir = msg_park::park_folder(tmp.path(), "tavo");
    platform::create_dirs(dir);
    for (std::size_t i = 0; i < r.sizes.size(); ++i) {
      // Names with one clock reading and a rising sequence make the index order the same as the
      // arrival order.
      platform::write_file_atomic(dir + "/" + msg_park::park_file_name(1, i),
                                  std::string(r.sizes[i], static_cast<char>('a' + i % 26)));
    }
    msg_park::Drains drains;
    const auto texts = drains.drain(dir, "tavo", log, r.budget, r.file_limit);
    ASSERT_EQ(texts.size(), r.taken) << r.budget;
    for (std::size_t i = 0; i < r.taken; ++i) EXPECT_EQ(texts[i].size(), r.sizes[i]);
    // The names of the oldest it left, and of the newest.
    std::vector<std::string> names;
    // This keeps the oldest names that were left and puts the newest in the last slot. With
    // LEFT_NAMES_KEPT at 3 and n0..n5 left, n2 is replaced by n3, then by n4, then by n5, which
    // gives n0, n1, n5.
    for (std::size_t i = r.taken; i < r.sizes.size(); ++i) {
      if (names.size() == msg_park::LEFT_NAMES_KEPT) names.pop_back();
      names.push_back(msg_park::park_file_name(1, i));
    }
    const auto left = drains.left("tavo");
    EXPECT_EQ(left.count, r.sizes.size() - r.taken) << r.budget;
    EXPECT_EQ(left.names, names) << r.budget;
    // The commit deletes only the files that were taken, so the ones left stay pending.
    drains.commit("tavo", log);
    EXPECT_EQ(msg_park::pending(dir).size(), r.sizes.size() - r.taken);
    // Releasing clears what left() reports for the id.
    drains.release("tavo");
    EXPECT_EQ(drains.left("tavo").count, 0u);
  }
}

}  // namespace msg_park_drain_test
