/*
 * Tests park writing at two levels. park_named takes a folder, a body and a name generator, and
 * writes the file under the first free name it gets. park_envelope works out the folder from the
 * id and the home, and sweeps stale temporaries on its first park. The ParkFiles fixture gives
 * every test a fresh temporary root and removes it afterwards.
 */
#include "msg_park/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "util/text.h"

namespace msg_park_writer_test {

class ParkFiles : public ::testing::Test {
 protected:
  // If the temporary directory cannot be made, root_ is empty and the tests' checks fail.
  void SetUp() override { root_ = platform::make_temp_dir("claude-kiv-park-").value_or(""); }
  void TearDown() override { platform::remove_tree(root_); }

  // The folder's names but the naming record every translate keeps there.
  std::vector<std::string> names(const std::string& dir) const {
    // The names are sorted because the tests compare them with ordered lists, whatever order the
    // listing comes back in.
    auto n = platform::list_dir(dir);
    std::erase(n, std::string(msg_park::NAMING_RECORD_NAME));
    std::sort(n.begin(), n.end());
    return n;
  }

  std::string root_;
};

// The park file names of one clock reading, by sequence number.
std::string park_name(std::uint64_t seq) { return msg_park::park_file_name(5, seq); }

TEST_F(ParkFiles, TakenNameMovesToTheNextNumberAndKeepsBoth) {
  const std::string dir = root_ + "/park";
  ASSERT_TRUE(platform::create_dirs(dir));
  ASSERT_TRUE(platform::write_file_atomic(dir + "/" + msg_park::park_file_name(5, 0), "old0"));
  ASSERT_TRUE(platform::write_file_atomic(dir + "/" + msg_park::park_file_name(5, 1), "old1"));
  // The generator yields 0, then 1, then 2; the first two names are taken by the old files, so the
  // third is used.
  std::uint64_t next = 0;
  // The body includes CR LF and a trailing space, which must reach the file byte for byte.
  ASSERT_TRUE(msg_park::park_named(dir, "new\r\nbytes ", [&] { return park_name(next++); }));
  EXPECT_EQ(names(dir), (std::vector<std::string>{msg_park::park_file_name(5, 0),
                                                  msg_park::park_file_name(5, 1),
                                                  msg_park::park_file_name(5, 2)}));
  EXPECT_EQ(platform::read_file(dir + "/" + msg_park::park_file_name(5, 0)), "old0");
  EXPECT_EQ(platform::read_file(dir + "/" + msg_park::park_file_name(5, 1)), "old1");
  EXPECT_EQ(platform::read_file(dir + "/" + msg_park::park_file_name(5, 2)), "new\r\nbytes ");
}

// A park that finds no free name fails without leaving its temporary file behind.
TEST_F(ParkFiles, FailedParkLeavesNoTemporary) {
  const std::string dir = root_ + "/park";
  ASSERT_TRUE(platform::create_dirs(dir));
  ASSERT_TRUE(platform::write_file_atomic(dir + "/" + msg_park::park_file_name(5, 0), "old"));
  // The generator only ever yields a taken name, so park_named has to report failure and not
  // overwrite the old park.
  EXPECT_FALSE(msg_park::park_named(dir, "new", [] { return park_name(0); }));
  // Only the old park is there afterwards; no temporary or partial file remains.
  EXPECT_EQ(names(dir), std::vector<std::string>{msg_park::park_file_name(5, 0)});
}

// Parked messages are the owner's alone: the folders the park makes and its files.
TEST_F(ParkFiles, ParksAreOwnerOnly) {
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "POSIX modes";
  // None of these folders exists yet, so park_named has to create the whole chain.
  const std::string dir = root_ + "/home/msgpark/tavo";
  std::uint64_t next = 0;
  ASSERT_TRUE(msg_park::park_named(dir, "x", [&] { return park_name(next++); }));
  // stat -c %a prints the permission bits in octal.
  const auto mode = [](const std::string& path) {
    platform::ProcessSpec spec;
    spec.program = "stat";
    spec.args = {"-c", "%a", path};
    return std::string(util::trim(platform::run_process(spec).out));
  };
  // The test expects mode 700 on the top folder the park creates as well as on the park folder
  // itself, and 600 on the park file.
  EXPECT_EQ(mode(root_ + "/home"), "700");
  EXPECT_EQ(mode(dir), "700");
  EXPECT_EQ(mode(dir + "/" + msg_park::park_file_name(5, 0)), "600");
}

TEST_F(ParkFiles, UnusableFolderParksNothing) {
  const std::string file = root_ + "/a-file";
  ASSERT_TRUE(platform::write_file_atomic(file, "x"));
  std::uint64_t next = 0;
  // The path goes through a regular file, so no folder can be made there and nothing is parked.
  EXPECT_FALSE(msg_park::park_named(file + "/park", "y", [&] { return park_name(next++); }));
}

TEST_F(ParkFiles, ParkEnvelopeNeedsAnIdAndAHome) {
  testing_support::ScopedEnv env;
  env.set("HOME", root_);
  const std::string envelope = "<EVENT type=\"msg\" from=\"x\">y</EVENT>";
  // A missing id and an empty id are both refused before anything is written under the home.
  EXPECT_FALSE(msg_park::park_envelope(std::nullopt, envelope));
  EXPECT_FALSE(msg_park::park_envelope(std::string(), envelope));
  EXPECT_EQ(names(root_), std::vector<std::string>{});

  // The first park of a process sweeps what a writer killed mid-park left in its folder.
  const std::string dir = msg_park::park_folder(root_, "tavo");
  ASSERT_TRUE(platform::create_dirs(dir));
  // One temporary is aged two minutes, past the sweep's minute. The other keeps its fresh time, as
  // a write still in progress would.
  const std::string killed = dir + "/0000000000001-000000.park.4242.tmp";
  const std::string writing = dir + "/0000000000002-000000.park.4243.tmp";
  ASSERT_TRUE(platform::write_file_atomic(killed, "half"));
  ASSERT_TRUE(platform::write_file_atomic(writing, "half"));
  ASSERT_TRUE(platform::set_modified_ms(killed, platform::now_ms() - 120'000));
  ASSERT_TRUE(msg_park::park_envelope(std::string("tavo"), envelope));
  EXPECT_FALSE(platform::exists(killed));
  // The fresh temporary is removed by hand, so the listing holds only the new park.
  ASSERT_TRUE(platform::remove_file(writing));
  const auto parked = names(dir);
  ASSERT_EQ(parked.size(), 1u);
  // park_envelope picks the name from the clock, so only the .park suffix can be checked.
  EXPECT_TRUE(util::ends_with(parked[0], ".park"));
  EXPECT_EQ(platform::read_file(dir + "/" + parked[0]), envelope);

  // With HOME empty, the park is refused even though USERPROFILE points at the root, and no file
  // is added.
  env.set("HOME", "");
  env.set("USERPROFILE", root_);
  EXPECT_FALSE(msg_park::park_envelope(std::string("tavo"), envelope));
  EXPECT_EQ(names(dir).size(), 1u);
}

}  // namespace msg_park_writer_test
