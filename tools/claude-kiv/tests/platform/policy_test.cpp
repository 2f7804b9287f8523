// The run policy both systems share, checked once over each system's rules with made-up files.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "platform/os.h"

namespace platform_policy_test {

using platform::ProgramRules;

// A fixed set of paths that the listed callback treats as existing programs, so the searches below
// never touch the disk.
const std::set<std::string>& programs() {
  static const std::set<std::string> files = {"/usr/bin/kiv", "/opt/x/kiv", "C:\\tools\\kiv.exe",
                                              "C:\\quoted dir\\kiv.exe", "D:/slashed/kiv.EXE"};
  return files;
}

bool listed(const std::string& path) { return programs().count(path) > 0; }

// POSIX rules: a ':' list separator, only '/' as a path separator, no suffix, and an entry counts
// as absolute only when it starts with '/'.
const ProgramRules POSIX_RULES{
    ':', "/", false, "", [](std::string_view d) { return d.front() == '/'; }, listed};
// Windows rules differ in the ';' separator, both slash kinds, the true flag and the ".exe"
// suffix.
const ProgramRules WINDOWS_RULES{
    ';',
    "\\/",
    true,
    ".exe",
    [](std::string_view d) {
      // Absolute means a drive letter, a colon and either slash (C:\x, D:/x), or a leading pair of
      // backslashes. So "tools" and "\tools" are both rejected, as the row with those two entries
      // expects.
      return (d.size() >= 3 && d[1] == ':' && (d[2] == '\\' || d[2] == '/')) ||
             d.substr(0, 2) == "\\\\";
    },
    listed};

TEST(ProgramSearch, AbsoluteEntriesOnlyInOrder) {
  struct Row {
    const ProgramRules* rules;
    std::string name;
    std::optional<std::string> path;
    std::optional<std::string> found;
  };
  // Entries are tried left to right. A trailing separator on an entry still joins to one path
  // ("/opt/x/" gives "/opt/x/kiv"). Relative, empty and "." entries are skipped, so nothing is
  // found even though such entries are present. A quoted entry is unquoted. A name that already
  // ends in the suffix in any case ("kiv.EXE") is not given it twice.
  const std::vector<Row> rows = {
      {&POSIX_RULES, "kiv", "/usr/bin:/opt/x", "/usr/bin/kiv"},
      {&POSIX_RULES, "kiv", "/none:/opt/x/", "/opt/x/kiv"},
      {&POSIX_RULES, "kiv", "usr/bin::.:", std::nullopt},  // relative and empty entries
      {&POSIX_RULES, "kiv", std::nullopt, std::nullopt},
      {&POSIX_RULES, "./kiv", std::nullopt, "./kiv"},  // a path is used as given
      {&WINDOWS_RULES, "kiv", "C:\\none;C:\\tools", "C:\\tools\\kiv.exe"},
      {&WINDOWS_RULES, "kiv.exe", "C:\\tools\\", "C:\\tools\\kiv.exe"},
      {&WINDOWS_RULES, "kiv", "\"C:\\quoted dir\"", "C:\\quoted dir\\kiv.exe"},
      {&WINDOWS_RULES, "kiv.EXE", "D:/slashed/", "D:/slashed/kiv.EXE"},
      {&WINDOWS_RULES, "kiv", "tools;\\tools", std::nullopt},
      {&WINDOWS_RULES, "sub/kiv", std::nullopt, "sub/kiv"},
      {&WINDOWS_RULES, "sub\\kiv", std::nullopt, "sub\\kiv"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(platform::find_program_in(r.name, r.path, *r.rules), r.found)
        << r.name << " in " << r.path.value_or("(no PATH)");
  }
}

// Each char goes through unsigned char before toupper, since passing a negative char value to
// toupper is undefined.
std::string upper(std::string_view name) {
  std::string out(name);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Without a folding function, "GONE" does not remove "Gone", so Gone=2 is still added. A name that
// is set ("A") is not kept from the inherited environment, and only the exact "path" is dropped.
// With upper as the fold, "GONE" removes Gone and "path" also drops "Path", while an untouched
// "HOME" is kept.
TEST(EnvPlan, RemovalsWinOverSetsAndInheritance) {
  platform::ProcessSpec spec;
  spec.env_set = {{"A", "1"}, {"Gone", "2"}};
  spec.env_remove = {"GONE", "path"};
  const platform::EnvPlan exact(spec, nullptr);
  EXPECT_EQ(exact.added(), (std::vector<std::string>{"A=1", "Gone=2"}));
  EXPECT_FALSE(exact.keeps("A"));
  EXPECT_FALSE(exact.keeps("path"));
  EXPECT_TRUE(exact.keeps("PATH"));
  const platform::EnvPlan folded(spec, upper);
  EXPECT_EQ(folded.added(), (std::vector<std::string>{"A=1"}));
  EXPECT_FALSE(folded.keeps("a"));
  EXPECT_FALSE(folded.keeps("Path"));
  EXPECT_TRUE(folded.keeps("HOME"));
}

// The name ends at the first '=' after the first character, so a leading '=' belongs to the name
// ("=C:"). The same split works on wide strings.
TEST(EnvPlan, EntryNames) {
  EXPECT_EQ(platform::env_entry_name(std::string_view("A=b=c")), "A");
  EXPECT_EQ(platform::env_entry_name(std::string_view("=C:=C:\\dir")), "=C:");
  EXPECT_EQ(platform::env_entry_name(std::wstring_view(L"X=")), L"X");
}

}  // namespace platform_policy_test
