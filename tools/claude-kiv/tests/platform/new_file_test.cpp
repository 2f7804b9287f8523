// New files that appear whole under a free name, both by the system's own way and by the
// named temporary that stands in where that way is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/temp_home.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace platform_new_file_test {

using platform::NewFileOutcome;

// Pairs a label for SCOPED_TRACE with one writer, so every check in the first test runs once for
// each entry of WAYS.
struct Way {
  const char* name;
  NewFileOutcome (*write)(const std::string&, std::string_view, const platform::NameSource&);
};
const Way WAYS[] = {{"system's own way", platform::write_new_file},
                    {"named temporary", platform::write_new_file_named}};

// Returns the names in order and then nullopt once they run out. The position lives in a
// shared_ptr, so every copy of the returned callable advances the same counter instead of
// restarting the list.
platform::NameSource names_from(std::vector<std::string> names) {
  auto next = std::make_shared<std::size_t>(0);
  return [names, next]() -> std::optional<std::string> {
    if (*next == names.size()) return std::nullopt;
    return names[(*next)++];
  };
}

// Sorted so the comparison does not rely on the order list_dir returns.
std::vector<std::string> sorted_names(const std::string& dir) {
  auto names = platform::list_dir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(NewFile, TakesTheFirstFreeNameAndReplacesNothing) {
  // The length 14 is passed explicitly so the embedded NUL survives, and the CR LF and 0x1a bytes
  // show the content is written without text translation.
  const std::string bytes("new\r\n\0\x1a bytes ", 14);
  for (const auto& way : WAYS) {
    SCOPED_TRACE(way.name);
    testing_support::TempDir tmp;
    const std::string dir = tmp.path();
    ASSERT_TRUE(platform::write_file_atomic(dir + "/a", "old a"));
    ASSERT_TRUE(platform::write_file_atomic(dir + "/b", "old b"));
    // a and b already exist, so the writer must pass over both and take c, and the trailing d is
    // never asked for.
    EXPECT_EQ(way.write(dir, bytes, names_from({"a", "b", "c", "d"})), NewFileOutcome::Written);
    EXPECT_EQ(sorted_names(dir), (std::vector<std::string>{"a", "b", "c"}));  // no temporary
    EXPECT_EQ(platform::read_file(dir + "/a"), "old a");
    EXPECT_EQ(platform::read_file(dir + "/b"), "old b");
    EXPECT_EQ(platform::read_file(dir + "/c"), bytes);
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // owner-only
#endif
    // Every offered name is taken, so the source runs dry and the result is Failed rather than an
    // overwrite of a or b.
    EXPECT_EQ(way.write(dir, "x", names_from({"a", "b"})), NewFileOutcome::Failed);
    EXPECT_EQ(platform::read_file(dir + "/a"), "old a");
    EXPECT_EQ(platform::read_file(dir + "/b"), "old b");
    // A missing folder is reported as NoFolder, which is kept apart from the Failed case of
    // running out of names.
    EXPECT_EQ(way.write(dir + "/missing", "x", names_from({"a"})), NewFileOutcome::NoFolder);
  }
}

TEST(NewFile, NamedTemporaryReplacesAnEarlierProcessesLeftover) {
  testing_support::TempDir tmp;
  const std::string dir = tmp.path();
  // This is the name pattern the named way would use for its own temporary of a, built with this
  // process's id. A file already sitting there must be replaced and then gone, not block the
  // write.
  const std::string leftover = dir + "/a." + std::to_string(platform::self_pid()) + ".tmp";
  ASSERT_TRUE(platform::write_file_atomic(leftover, "stale bytes of a crashed writer"));
  EXPECT_EQ(platform::write_new_file_named(dir, "fresh", names_from({"a"})),
            NewFileOutcome::Written);
  EXPECT_EQ(sorted_names(dir), std::vector<std::string>{"a"});
  EXPECT_EQ(platform::read_file(dir + "/a"), "fresh");
}

}  // namespace platform_new_file_test
