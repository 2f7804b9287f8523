/*
 * Tests that each first command word reaches the right entry function through find_subcommand:
 * every known word must give its area's run pointer, and near misses must give null. A local
 * checker accepts a version only when it is exactly three dot-separated numeric parts; it is tried
 * on table rows and on the compiled-in ADAPTER_VERSION. The last test scans the adapter manifest
 * for its version line and requires exactly one, equal to ADAPTER_VERSION.
 */
#include "main/subcommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "alt/init.h"
#include "digest/run.h"
#include "echo_commune/run.h"
#include "history/run.h"
#include "hook/entry.h"
#include "launch/run.h"
#include "main/usage.h"
#include "post_update/run.h"
#include "psyche/run.h"
#include "translate/run.h"
#include "util/text.h"

namespace main_subcommand_test {

using cli::find_subcommand;

// Which entry a first word reaches: an area's run, or the "not in this build" answer (null).
TEST(Subcommands, EveryWordAndForm) {
  // known says whether a match is expected; run is the entry a match must carry, nullptr when none
  // is expected.
  struct Row {
    std::string word;
    bool known;
    cli::Run run;
  };
  const std::vector<Row> rows = {
      {"alt", true, alt::run},
      {"digest", true, digest::run},
      {"echo-commune", true, echo_commune::run},
      {"history", true, history::run},
      {"psyche", true, psyche::run},
      {"post-update", true, post_update::run},
      {"translate", true, translate::run},
      {"hook", true, hook::run},
      {"launch", true, launch::run},
      {"version", true, cli::print_version},
      {"--version", true, cli::print_version},
      {"-V", true, cli::print_version},
      {"-h", true, cli::print_usage},
      {"--help", true, cli::print_usage},
      // Exact and case-sensitive, no trimming.
      {"help", false, nullptr},
      {"-v", false, nullptr},
      {"-H", false, nullptr},
      {"Hook", false, nullptr},
      {" hook", false, nullptr},
      {"", false, nullptr},
      {"SessionStart", false, nullptr},
      {"digset", false, nullptr},
  };
  for (const auto& r : rows) {
    const cli::Subcommand* s = find_subcommand(r.word);
    // ASSERT ends the test at the first word that resolves wrongly.
    ASSERT_EQ(s != nullptr, r.known) << util::quote(r.word);
    if (s != nullptr) {
      EXPECT_EQ(s->run, r.run) << util::quote(r.word);
    }
  }
}

// Version shape: three non-empty components of ASCII digits.
bool is_valid_version(std::string_view v) {
  if (util::is_blank(v)) return false;
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = v.find('.', start);
    // With no further dot, npos takes the rest of the string; "1..3" yields an empty middle part
    // here.
    const std::string_view part =
        v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
    // Empty parts reject "1..3"; parse_u64 must refuse the other bad parts, such as "x", "-3" or "
    // 1".
    if (part.empty() || !util::parse_u64(part)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

TEST(Version, ShapeRules) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"0.41.3", true},   {"10.0.0", true}, {"", false},      {" ", false},      {"1.2", false},
      {"1.2.3.4", false}, {"1..3", false},  {"1.2.x", false}, {"1.2.-3", false}, {" 1.2.3", false},
  };
  for (const auto& [v, ok] : rows) EXPECT_EQ(is_valid_version(v), ok) << util::quote(v);
  EXPECT_TRUE(is_valid_version(cli::ADAPTER_VERSION));
}

// The core reads the version from the manifest; it must be the one compiled in.
TEST(Version, EqualsTheManifestLine) {
  std::ifstream in(std::string(CLAUDE_KIV_SOURCE_DIR) + "/../../adapter/claude-kiv.toml",
                   std::ios::binary);
  ASSERT_TRUE(in) << "manifest not found";
  std::string line;
  std::vector<std::string> found;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test: only lines that start with "version" at column 0 pass.
    if (line.rfind("version", 0) != 0) continue;  // an indented line does not count
    // Skips the 7 letters of "version", then spaces and tabs, "=", more spaces and tabs, and the
    // opening quote.
    std::string_view rest = std::string_view(line).substr(7);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '=') continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '"') continue;
    rest.remove_prefix(1);
    // The value runs to the next quote, or to the line's end if there is none.
    found.emplace_back(rest.substr(0, rest.find('"')));
  }
  // Exactly one match, so a missing or repeated version line fails.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], cli::ADAPTER_VERSION);
}

}  // namespace main_subcommand_test
