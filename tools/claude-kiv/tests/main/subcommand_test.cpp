#include "main/subcommand.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hook/dispatch.h"
#include "util/text.h"

namespace {

using entry::classify_subcommand;
using entry::Subcommand;
using Kind = Subcommand::Kind;

TEST(Classify, EveryWordAndForm) {
  const std::vector<std::pair<std::optional<std::string>, Subcommand>> rows = {
      {std::nullopt, {Kind::Help, ""}},
      {"alt", {Kind::Alt, ""}},
      {"digest", {Kind::Digest, ""}},
      {"echo-commune", {Kind::EchoCommune, ""}},
      {"history", {Kind::History, ""}},
      {"psyche", {Kind::Psyche, ""}},
      {"post-update", {Kind::PostUpdate, ""}},
      {"translate", {Kind::Translate, ""}},
      {"hook", {Kind::Hook, ""}},
      {"launch", {Kind::Launch, ""}},
      {"version", {Kind::Version, ""}},
      {"--version", {Kind::Version, ""}},
      {"-V", {Kind::Version, ""}},
      {"-h", {Kind::Help, ""}},
      {"--help", {Kind::Help, ""}},
      // Exact and case-sensitive, no trimming.
      {"help", {Kind::Unknown, "help"}},
      {"-v", {Kind::Unknown, "-v"}},
      {"-H", {Kind::Unknown, "-H"}},
      {"Hook", {Kind::Unknown, "Hook"}},
      {" hook", {Kind::Unknown, " hook"}},
      {"", {Kind::Unknown, ""}},
      {"SessionStart", {Kind::Unknown, "SessionStart"}},
      {"digset", {Kind::Unknown, "digset"}},
  };
  for (const auto& [arg, want] : rows) {
    EXPECT_EQ(classify_subcommand(arg), want) << (arg ? util::quote(*arg) : "absent");
  }
}

TEST(Classify, UnknownValuesCompareByText) {
  EXPECT_NE((Subcommand{Kind::Unknown, "a"}), (Subcommand{Kind::Unknown, "b"}));
  EXPECT_EQ(entry::debug_name({Kind::EchoCommune, ""}), "EchoCommune");
  EXPECT_EQ(entry::debug_name({Kind::Unknown, "x"}), "Unknown(\"x\")");
}

TEST(Version, ShapeRules) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"0.41.3", true},   {"10.0.0", true}, {"", false},      {" ", false},      {"1.2", false},
      {"1.2.3.4", false}, {"1..3", false},  {"1.2.x", false}, {"1.2.-3", false}, {" 1.2.3", false},
  };
  for (const auto& [v, ok] : rows) EXPECT_EQ(entry::is_valid_version(v), ok) << util::quote(v);
  EXPECT_TRUE(entry::is_valid_version(entry::ADAPTER_VERSION));
}

// The core reads the version from the manifest; it must be the one compiled in.
TEST(Version, EqualsTheManifestLine) {
  std::ifstream in(std::string(CLAUDE_KIV_SOURCE_DIR) + "/../../adapter/claude-kiv.toml",
                   std::ios::binary);
  ASSERT_TRUE(in) << "manifest not found";
  std::string line;
  std::vector<std::string> found;
  while (std::getline(in, line)) {
    if (line.rfind("version", 0) != 0) continue;  // an indented line does not count
    std::string_view rest = std::string_view(line).substr(7);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '=') continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest[0] != '"') continue;
    rest.remove_prefix(1);
    found.emplace_back(rest.substr(0, rest.find('"')));
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], entry::ADAPTER_VERSION);
}

}  // namespace
