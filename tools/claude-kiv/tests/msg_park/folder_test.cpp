/*
 * Tests how an id maps to its park folder and how a folder is swept of stale temporaries. The
 * first test checks that escaping keeps each folder a single name directly under msgpark. The
 * second test stamps files with chosen ages and checks that only temporaries old enough are
 * removed.
 */
#include "msg_park/folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "util/text.h"

namespace msg_park_folder_test {

// The rows show that any byte other than a lowercase letter, a digit, '-', '_' or a dot inside the
// name becomes '+' followed by two hex digits. Capitals are escaped so that Bob, bob and BOB stay
// apart where file names ignore case. A trailing dot is escaped, and "aux" has its first letter
// escaped. An empty id gives the msgpark folder itself.
TEST(Stub, MsgParkDirKeepsTheFolderInsideMsgpark) {
  struct Row {
    std::string home, id, dir;
  };
  const std::vector<Row> rows = {
      {"/home/u", "tavo", "/home/u/.kiv-claude/msgpark/tavo"},
      {"/h", "../evil", "/h/.kiv-claude/msgpark/..+2Fevil"},
      {"/h", "..", "/h/.kiv-claude/msgpark/.+2E"},
      {"/h", ".", "/h/.kiv-claude/msgpark/+2E"},
      {"/h", "a/b\\c", "/h/.kiv-claude/msgpark/a+2Fb+5Cc"},
      {"/h", "a_b", "/h/.kiv-claude/msgpark/a_b"},
      {"/h", "\xC3\xA9t\xC3\xA9", "/h/.kiv-claude/msgpark/+C3+A9t+C3+A9"},
      {"/h", "Ok-id_9", "/h/.kiv-claude/msgpark/+4Fk-id_9"},
      {"/h", "Bob", "/h/.kiv-claude/msgpark/+42ob"},
      {"/h", "bob", "/h/.kiv-claude/msgpark/bob"},
      {"/h", "BOB", "/h/.kiv-claude/msgpark/+42+4F+42"},
      {"/h", "aux", "/h/.kiv-claude/msgpark/+61ux"},
      {"/h", "tavo.", "/h/.kiv-claude/msgpark/tavo+2E"},
      {"/h", "", "/h/.kiv-claude/msgpark/"},
      {"C:\\Users\\u", "x.y", "C:\\Users\\u/.kiv-claude/msgpark/x.y"},
  };
  for (const auto& row : rows) {
    // The id is quoted in the trace because some ids hold slashes or non-ASCII bytes.
    SCOPED_TRACE(util::quote(row.id));
    EXPECT_EQ(msg_park::park_folder(row.home, row.id), row.dir);
  }
}

// A writer killed mid-park leaves its temporary; a younger one may be another process's write
// in progress, and a park file or the drain lock is never a temporary, however old.
TEST(Stub, SweepRemovesOnlyTemporariesAMinuteOld) {
  // age_ms is how long before the sweep's clock reading the file was last modified.
  struct Row {
    std::string name;
    std::int64_t age_ms;
    bool stays;
  };
  // The cut lies between 50 s (stays) and 61 s (removed). A .park.tmp name with no number in it
  // still counts as a temporary.
  const std::vector<Row> rows = {
      {"0000000000001-000000.park.4242.tmp", 61'000, false},
      {"0000000000001-000001.park.tmp", 3'600'000, false},
      {"0000000000001-000002.park.77.tmp", 50'000, true},
      {"0000000000001-000003.park.78.tmp", 0, true},
      {"0000000000001-000004.park.79.tmp", -600'000, true},  // the clock was set back
      {"0000000000001-000005.park", 3'600'000, true},
      {std::string(msg_park::DRAIN_LOCK_NAME), 3'600'000, true},
  };
  testing_support::TempDir tmp;
  // The same reading stamps every file and is handed to the sweep, so each age is exact.
  const std::uint64_t now = platform::now_ms();
  for (const auto& row : rows) {
    const std::string path = tmp.path() + "/" + row.name;
    ASSERT_TRUE(platform::write_file_atomic(path, "x"));
    // A negative age turns into a modification time ahead of now, ten minutes ahead in the
    // clock-set-back row.
    ASSERT_TRUE(platform::set_modified_ms(path, now - row.age_ms));
  }
  // The sweep works from the listing it is given; it does not read the directory itself.
  msg_park::sweep_stale_temporaries(tmp.path(), platform::list_dir(tmp.path()), now);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(platform::exists(tmp.path() + "/" + row.name), row.stays);
  }
}

}  // namespace msg_park_folder_test
