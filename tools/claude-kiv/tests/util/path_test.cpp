#include "util/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace util_path_test {

// Either separator splits, whichever system wrote the path; a path without one is all name.
TEST(Path, SplitsAtTheLastSeparatorOfEitherKind) {
  struct Row {
    std::string_view path;
    std::string_view name;
    std::optional<std::string_view> parent;
  };
  const std::vector<Row> rows = {
      {"/tmp/zaru-drain-1.txt", "zaru-drain-1.txt", "/tmp"},
      {"C:\\Users\\tavo\\spill.txt", "spill.txt", "C:\\Users\\tavo"},
      {"C:\\Users/tavo\\x", "x", "C:\\Users/tavo"},
      {"a/b\\", "", "a/b"},
      {"/x", "x", ""},
      {"grep", "grep", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(util::file_name_of(r.path), r.name) << r.path;
    EXPECT_EQ(util::parent_path(r.path), r.parent) << r.path;
  }
}

}  // namespace util_path_test
