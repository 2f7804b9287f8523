/*
 * Tests parking, where a peer's delivery is saved to a file and only a short stub is typed.
 * msg_stub decides which envelopes may be stubbed; park_file_name, park_name_after and
 * parse_park_file_name keep file names fixed-width and rising, so plain string order is arrival
 * order; park_files_in_order picks what a drain reads. The ParkFiles fixture then runs park_into
 * and park_envelope against a fresh temporary folder: name collisions, cleanup on failure,
 * owner-only modes, an unusable folder, the need for an id and a home, and sweeping temporaries
 * left by a writer that was killed.
 */
#include "translate/park.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stub/stub.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "util/text.h"

namespace {

// The rows show a stub needs a closed envelope, a non-empty sender with no space in it, and a body
// that is not blank; the type does not matter, EVENT-PART chunks never stub, only the first
// envelope counts, and the sender is kept escaped exactly as written, as with "a&amp;b".
TEST(Park, msg_stub_needs_a_sender_and_a_body) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"<EVENT type=\"msg\" from=\"brenn\">a long body</EVENT>", "<msg from=\"brenn\"/>"},
      {"<EVENT type=\"notify\" from=\"kiv-update\" notif_id=\"cafe:7\" subnet=\"home\">kiv-core "
       "v0.33.0 available</EVENT>",
       "<msg from=\"kiv-update\"/>"},
      {"<EVENT type=\"user-msg\" from=\"mobile-gw\">ship it</EVENT>", "<msg from=\"mobile-gw\"/>"},
      {"<EVENT type=\"alarm\" from=\"tavo\">wake up</EVENT>", "<msg from=\"tavo\"/>"},
      {"<EVENT type=\"a-future-type\" from=\"x\">forward-compat</EVENT>", "<msg from=\"x\"/>"},
      {"<EVENT type=\"msg\" from=\"brenn\">try {\"full_inject\":\"v1\"} lol</EVENT>",
       "<msg from=\"brenn\"/>"},
      {"<EVENT type=\"msg\" from=\"a\" json=\"{&quot;note&quot;:&quot;x&quot;}\">tagged</EVENT>",
       "<msg from=\"a\"/>"},
      {" \n <EVENT from=\"a\">x</EVENT><EVENT>second</EVENT>", "<msg from=\"a\"/>"},
      {"<EVENT from=\"a&amp;b\">x</EVENT>", "<msg from=\"a&amp;b\"/>"},
      {"<EVENT type=\"msg\">no sender</EVENT>", std::nullopt},
      {"<EVENT type=\"file_drop\" path=\"/tmp/x\" from=\"brenn\"></EVENT>", std::nullopt},
      {"<EVENT type=\"notify\" from=\"kiv-update\">   </EVENT>", std::nullopt},
      {"<EVENT type=\"msg\" from=\"brenn\">truncated, no close", std::nullopt},
      {"plain payload, no tags", std::nullopt},
      {"<EVENT-PART seq=\"1/2\" id=\"abcd1234\">chunk</EVENT-PART>", std::nullopt},
      {"<EVENT>no attributes</EVENT>", std::nullopt},
      {"<EVENT from=\"\">empty sender</EVENT>", std::nullopt},
      {"<EVENT from=\"a b\">spaced sender</EVENT>", std::nullopt},
      {"<EVENT from=\"a&lt;b\">x</EVENT>", "<msg from=\"a&lt;b\"/>"},
      {"<EVENT from=\"a\" no close tag", std::nullopt},
  };
  for (const auto& [envelope, expected] : rows) {
    SCOPED_TRACE(util::quote(envelope));
    const auto stub = translate::msg_stub(tag_scan::parse_envelope(envelope));
    EXPECT_EQ(stub, expected);
    // Each stub made must be one that stub::is_msg_stub recognises.
    if (stub) {
      EXPECT_TRUE(stub::is_msg_stub(*stub));
    }
  }
}

TEST(Park, file_names_sort_in_arrival_order) {
  // The milliseconds are padded to 13 digits and the number to at least 6; 1234567 widens to 7
  // digits.
  EXPECT_EQ(stub::park_file_name(1, 2), "0000000000001-000002.park");
  EXPECT_EQ(stub::park_file_name(1, 1234567), "0000000000001-1234567.park");
  // 999-5 sorts before 1000-0 only because of the padding: "0000000000999-..." against
  // "0000000001000-...".
  const std::vector<std::string> in_order = {
      stub::park_file_name(999, 5), stub::park_file_name(1000, 0), stub::park_file_name(1000, 1),
      stub::park_file_name(1000, 10), stub::park_file_name(10000000000000, 0)};
  EXPECT_TRUE(std::is_sorted(in_order.begin(), in_order.end()));
}

// A new name always sorts after the newest one already given, whatever the clock says.
TEST(Park, a_new_name_never_sorts_before_the_newest) {
  // newest is the last name already given, or nullopt; clock and seq are the candidate.
  struct Row {
    std::optional<stub::ParkName> newest;
    std::uint64_t clock, seq;
    stub::ParkName want;
  };
  // Taken together the rows give the later of the candidate and newest with its number plus one,
  // and a number past 999999 carries into the next millisecond: {9000,999999} gives {9001,0}.
  const std::vector<Row> rows = {
      {std::nullopt, 5000, 3, {5000, 3}},              // nothing named yet: the clock
      {stub::ParkName{4000, 9}, 5000, 3, {5000, 3}},   // the clock moved on
      {stub::ParkName{5000, 9}, 5000, 3, {5000, 10}},  // same millisecond, a later number
      {stub::ParkName{5000, 9}, 5000, 12, {5000, 12}},
      {stub::ParkName{9000, 9}, 5000, 3, {9000, 10}},      // the clock stepped back
      {stub::ParkName{9000, 999999}, 5000, 3, {9001, 0}},  // six digits used up
  };
  for (const auto& row : rows) {
    const auto got = stub::park_name_after(row.newest, row.clock, row.seq);
    EXPECT_EQ(got, row.want) << row.clock << " " << row.seq;
    // Checks the file-name strings too, since string order is what the drain sorts by.
    if (row.newest) {
      EXPECT_GT(stub::park_file_name(got.ms, got.seq),
                stub::park_file_name(row.newest->ms, row.newest->seq));
    }
  }
  EXPECT_EQ(stub::parse_park_file_name("0000000000001-000002.park"), (stub::ParkName{1, 2}));
  // Rejected: the drain lock, a temporary suffix, a non-digit time, a missing dash and an empty
  // number.
  for (const char* other : {"drain.lock", "1-2.park.tmp", "x-2.park", "12.park", "1-.park"}) {
    EXPECT_FALSE(stub::parse_park_file_name(other)) << other;
  }
}

TEST(Park, only_park_files_are_drained_and_the_drain_lock_is_never_one) {
  const std::string lock(stub::DRAIN_LOCK_NAME);
  // Only ".park" names survive, in sorted order; the lock, other files and temporaries are
  // dropped.
  EXPECT_EQ(
      stub::park_files_in_order({"0000000000002-000000.park", lock, "notes.txt",
                                 "0000000000001-000003.park.tmp", "0000000000001-000002.park"}),
      (std::vector<std::string>{"0000000000001-000002.park", "0000000000002-000000.park"}));
}

class ParkFiles : public ::testing::Test {
 protected:
  void SetUp() override { root_ = platform::make_temp_dir("claude-kiv-park-"); }
  void TearDown() override { platform::remove_tree(root_); }

  // The folder's names but the naming record every translate keeps there.
  std::vector<std::string> names(const std::string& dir) const {
    // Sorted, so the comparisons do not depend on the order in which list_dir returns names.
    auto n = platform::list_dir(dir);
    std::erase(n, std::string(stub::NAMING_RECORD_NAME));
    std::sort(n.begin(), n.end());
    return n;
  }

  std::string root_;
};

TEST_F(ParkFiles, taken_name_moves_to_the_next_number_and_keeps_both) {
  const std::string dir = root_ + "/park";
  ASSERT_TRUE(platform::create_dirs(dir));
  ASSERT_TRUE(platform::write_file_exclusive(dir + "/" + stub::park_file_name(5, 0), "old0"));
  ASSERT_TRUE(platform::write_file_exclusive(dir + "/" + stub::park_file_name(5, 1), "old1"));
  std::uint64_t next = 0;
  // The counter gives 0, 1, 2: names 5-0 and 5-1 are taken, so the park moves on to 5-2, and both
  // older files are left as they were.
  ASSERT_TRUE(translate::park_into(dir, "new\r\nbytes ", 5, [&] { return next++; }));
  EXPECT_EQ(names(dir),
            (std::vector<std::string>{stub::park_file_name(5, 0), stub::park_file_name(5, 1),
                                      stub::park_file_name(5, 2)}));
  EXPECT_EQ(platform::read_file(dir + "/" + stub::park_file_name(5, 0)), "old0");
  EXPECT_EQ(platform::read_file(dir + "/" + stub::park_file_name(5, 1)), "old1");
  // The envelope is stored byte for byte, with its CR LF and trailing space.
  EXPECT_EQ(platform::read_file(dir + "/" + stub::park_file_name(5, 2)), "new\r\nbytes ");
}

// A park that finds no free name fails without leaving its temporary file behind.
TEST_F(ParkFiles, failed_park_leaves_no_temporary) {
  const std::string dir = root_ + "/park";
  ASSERT_TRUE(platform::create_dirs(dir));
  ASSERT_TRUE(platform::write_file_exclusive(dir + "/" + stub::park_file_name(5, 0), "old"));
  // The counter always gives 0 and 5-0 is always taken, so no name is free; the park must then
  // report failure.
  EXPECT_FALSE(translate::park_into(dir, "new", 5, [] { return std::uint64_t{0}; }));
  EXPECT_EQ(names(dir), std::vector<std::string>{stub::park_file_name(5, 0)});
}

// Parked messages are the owner's alone: the folders the park makes and its files.
TEST_F(ParkFiles, parks_are_owner_only) {
  // Reads POSIX modes with "stat -c %a", so the test is skipped for Windows builds.
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "POSIX modes";
  const std::string dir = root_ + "/home/msgpark/tavo";
  std::uint64_t next = 0;
  // The folders do not exist yet; park_into makes them, and both the home root and the park folder
  // must come out mode 700 and the file 600.
  ASSERT_TRUE(translate::park_into(dir, "x", 5, [&] { return next++; }));
  const auto mode = [](const std::string& path) {
    platform::ProcessSpec spec;
    spec.program = "stat";
    spec.args = {"-c", "%a", path};
    return std::string(util::trim_ascii(platform::run_process(spec).out));
  };
  EXPECT_EQ(mode(root_ + "/home"), "700");
  EXPECT_EQ(mode(dir), "700");
  EXPECT_EQ(mode(dir + "/" + stub::park_file_name(5, 0)), "600");
}

TEST_F(ParkFiles, unusable_folder_parks_nothing) {
  const std::string file = root_ + "/a-file";
  ASSERT_TRUE(platform::write_file_exclusive(file, "x"));
  std::uint64_t next = 0;
  // The parent is a regular file, so the folder cannot be made and park_into returns false.
  EXPECT_FALSE(translate::park_into(file + "/park", "y", 5, [&] { return next++; }));
}

TEST_F(ParkFiles, park_envelope_needs_an_id_and_a_home) {
  testing_support::ScopedEnv env;
  env.set("HOME", root_);
  const std::string envelope = "<EVENT type=\"msg\" from=\"x\">y</EVENT>";
  // With no id or an empty id the park fails and nothing is created under the home.
  EXPECT_FALSE(translate::park_envelope(std::nullopt, envelope));
  EXPECT_FALSE(translate::park_envelope(std::string(), envelope));
  EXPECT_EQ(names(root_), std::vector<std::string>{});

  // The first park of a process sweeps what a writer killed mid-park left in its folder.
  const std::string dir = stub::msg_park_dir(root_, "tavo");
  ASSERT_TRUE(platform::create_dirs(dir));
  // killed is back-dated two minutes to look abandoned; writing is fresh, like a live writer's
  // file, and must survive the sweep, so the test removes it itself before counting.
  const std::string killed = dir + "/0000000000001-000000.park.4242.tmp";
  const std::string writing = dir + "/0000000000002-000000.park.4243.tmp";
  ASSERT_TRUE(platform::write_file_exclusive(killed, "half"));
  ASSERT_TRUE(platform::write_file_exclusive(writing, "half"));
  ASSERT_TRUE(platform::set_modified_ms(killed, platform::now_ms() - 120'000));
  ASSERT_TRUE(translate::park_envelope(std::string("tavo"), envelope));
  EXPECT_FALSE(platform::exists(killed));
  ASSERT_TRUE(platform::remove_file(writing));
  const auto parked = names(dir);
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_TRUE(util::ends_with(parked[0], ".park"));
  EXPECT_EQ(platform::read_file(dir + "/" + parked[0]), envelope);

  // With HOME empty the park fails even though USERPROFILE names the same root, and the folder
  // keeps its single file.
  env.set("HOME", "");
  env.set("USERPROFILE", root_);
  EXPECT_FALSE(translate::park_envelope(std::string("tavo"), envelope));
  EXPECT_EQ(names(dir).size(), 1u);
}

}  // namespace
