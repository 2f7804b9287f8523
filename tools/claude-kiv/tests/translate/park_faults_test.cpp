// A park the machine refuses (a failing write, no hard links, a full disk): the delivery is typed
// in full and nothing is left in the park folder. The faults come from a preloaded library.
#include "support/park_faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "translate/event_lines.h"
#include "util/text.h"

namespace translate_park_faults_test {

using namespace translate_test;

TEST(ParkFaults, ARefusedParkTypesTheDeliveryInFullAndLeavesNothing) {
  if (!testing_support::park_faults_env("")) GTEST_SKIP() << "needs a dynamically linked program";
  // Long enough that the disk fills in the middle of the file.
  const std::string body = std::string(200000, 'x') + " precious";
  const std::string envelope = "<EVENT type=\"msg\" from=\"brenn\">" + body + "</EVENT>";
  const std::string full = typed("<EVENT type=\"msg\" from=\"brenn\">\n" + body + "\n</EVENT>");
  const std::string stub = typed("<msg from=\"brenn\"/>");
  const std::string failed =
      "claude-kiv translate: msg park FAILED \xE2\x80\x94 falling back to full typing\n";
  struct Row {
    std::string faults;
    bool parks;
  };
  // With "notmpfile" the park takes its named temporary, the only way on Windows.
  const std::vector<Row> rows = {
      {"", true},
      {"notmpfile", true},
      {"write", false},
      {"nolink", false},
      {"nospace", false},
      {"notmpfile,write", false},
      {"notmpfile,nolink", false},
      {"notmpfile,nospace", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.faults);
    testing_support::ProcessHarness h;
    const auto r = h.run({"translate", "--id", "tavo"}, event_line(envelope) + "\n",
                         *testing_support::park_faults_env(row.faults));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, (row.parks ? stub : full) + "\n");
    EXPECT_EQ(r.err, row.parks ? "" : failed);
    const std::string dir = msg_park::park_folder(h.home(), "tavo");
    auto names = platform::list_dir(dir);
    std::erase(names, std::string(msg_park::NAMING_RECORD_NAME));
    ASSERT_EQ(names.size(), row.parks ? 1u : 0u);
    if (row.parks) {
      EXPECT_EQ(platform::read_file(dir + "/" + names[0]), envelope);
    }
  }
}

}  // namespace translate_park_faults_test
