/*
 * Tests the park file names. They have a 13-digit millisecond field, a dash and a sequence number
 * of at least six digits, so they sort as text in arrival order. The tests also check how a new
 * name is chosen after the newest one, and which directory entries count as parks.
 */
#include "msg_park/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace msg_park_names_test {

TEST(Park, FileNamesSortInArrivalOrder) {
  EXPECT_EQ(msg_park::park_file_name(1, 2), "0000000000001-000002.park");
  // A sequence number past six digits widens the name instead of being cut short.
  EXPECT_EQ(msg_park::park_file_name(1, 1234567), "0000000000001-1234567.park");
  const std::vector<std::string> in_order = {
      msg_park::park_file_name(999, 5), msg_park::park_file_name(1000, 0),
      msg_park::park_file_name(1000, 1), msg_park::park_file_name(1000, 10),
      msg_park::park_file_name(10000000000000, 0)};
  // The sort here is plain string order, which is what a folder listing gives.
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
}

// A new name always sorts after the newest one already given, whatever the clock says.
TEST(Park, ANewNameNeverSortsBeforeTheNewest) {
  struct Row {
    std::optional<msg_park::ParkName> newest;
    std::uint64_t clock, seq;
    msg_park::ParkName want;
  };
  // In the last row, 999999 plus one no longer fits in six digits, so the millisecond moves on to
  // 9001 and the sequence restarts at 0.
  const std::vector<Row> rows = {
      {std::nullopt, 5000, 3, {5000, 3}},                  // nothing named yet: the clock
      {msg_park::ParkName{4000, 9}, 5000, 3, {5000, 3}},   // the clock moved on
      {msg_park::ParkName{5000, 9}, 5000, 3, {5000, 10}},  // same millisecond, a later number
      {msg_park::ParkName{5000, 9}, 5000, 12, {5000, 12}},
      {msg_park::ParkName{9000, 9}, 5000, 3, {9000, 10}},      // the clock stepped back
      {msg_park::ParkName{9000, 999999}, 5000, 3, {9001, 0}},  // six digits used up
  };
  for (const auto& row : rows) {
    const auto got = msg_park::park_name_after(row.newest, row.clock, row.seq);
    EXPECT_EQ(got, row.want) << row.clock << " " << row.seq;
    // The check also compares the file names as strings, since the drain orders files that way and
    // not by the ParkName fields.
    if (row.newest) {
      EXPECT_GT(msg_park::park_file_name(got.ms, got.seq),
                msg_park::park_file_name(row.newest->ms, row.newest->seq));
    }
  }
  EXPECT_EQ(msg_park::parse_park_file_name("0000000000001-000002.park"),
            (msg_park::ParkName{1, 2}));
  // These names are rejected: the drain lock, a temporary, a millisecond field that is not a
  // number, a name with no dash, and an empty sequence number.
  for (const char* other : {"drain.lock", "1-2.park.tmp", "x-2.park", "12.park", "1-.park"}) {
    EXPECT_FALSE(msg_park::parse_park_file_name(other)) << other;
  }
}

TEST(Park, OnlyParkFilesAreDrainedAndTheDrainLockIsNeverOne) {
  // The lock name is wrapped in a std::string so it can sit in the same list as the other names.
  const std::string lock(msg_park::DRAIN_LOCK_NAME);
  EXPECT_EQ(
      msg_park::park_files_in_order({"0000000000002-000000.park", lock, "notes.txt",
                                     "0000000000001-000003.park.tmp", "0000000000001-000002.park"}),
      (std::vector<std::string>{"0000000000001-000002.park", "0000000000002-000000.park"}));
}

}  // namespace msg_park_names_test
