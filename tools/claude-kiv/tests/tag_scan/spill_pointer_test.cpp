/*
 * Tests how spill_pointer_open builds the opening tag of a spill pointer and how
 * spill_pointer_path reads a spill path back out of a context. The first test pins the exact
 * attribute layout. The second builds its pointers with that same function, so the reader is
 * checked against what the writer emits.
 */
#include "tag_scan/spill_pointer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tag_scan_spill_pointer_test {

TEST(SpillPointer, TheOpeningTagNamesTheSizesAndThePath) {
  EXPECT_EQ(tag_scan::spill_pointer_open(9000, 1800, "/h/.claude/zaru-drain-s-1-2.txt"),
            "<zaru_overflow bytes=\"9000\" cap=\"1800\" "
            "spilled_to=\"/h/.claude/zaru-drain-s-1-2.txt\">");
}

// Only a context that is itself a pointer, to a file named as a spill, is followed.
TEST(SpillPointer, ThePathIsReadBackOnlyFromAPointerToASpillFile) {
  const auto pointer = [](const std::string& path) {
    return tag_scan::spill_pointer_open(10, 5, path) + "\nbody\n</zaru_overflow>";
  };
  const std::string spill = "/h/.claude/zaru-drain-s-1-2.txt";
  // White space around a whole pointer frame is tolerated, as is a Windows path. Any other
  // wrapping text, a longer tag name, a missing spilled_to, a stray attribute, or a path that is
  // not a spill file name gives nullopt.
  const struct {
    std::string context;
    std::optional<std::string> path;
  } rows[] = {
      {pointer(spill), spill},
      {" \n" + pointer(spill) + "\n", spill},
      {pointer("C:\\Users\\t\\.claude\\zaru-drain-s-1-2.txt"),
       "C:\\Users\\t\\.claude\\zaru-drain-s-1-2.txt"},
      {pointer("/etc/passwd"), std::nullopt},
      {pointer("/h/.claude/zaru-drain-s-1-2.txt.tmp"), std::nullopt},
      {"<zaru_messages>" + pointer(spill) + "</zaru_messages>", std::nullopt},
      {"<zaru_overflowing bytes=\"1\" spilled_to=\"" + spill + "\">", std::nullopt},
      {"<zaru_overflow bytes=\"1\" cap=\"1\">\n", std::nullopt},
      {"<zaru_overflow spilled_to=\"" + spill + "\" more>\n", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tag_scan::spill_pointer_path(row.context), row.path) << row.context;
  }
}

}  // namespace tag_scan_spill_pointer_test
