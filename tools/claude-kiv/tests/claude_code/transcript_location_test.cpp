/*
 * Tests how a session's transcript is found: tilde expansion, the ordered list of candidate roots
 * without duplicates, path comparison, session id checks, and a search under a root that tries a
 * shallow pass before a depth-limited deep one. put builds each tree under root_ so every search
 * has a known answer.
 */
#include "claude_code/transcript_location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_home.h"

namespace claude_code_transcript_location_test {

using claude_code::join_path;
using claude_code::same_path;
using Paths = std::vector<std::string>;

// A path found by the search is joined in the system's own style: it names the same file as the
// one the test wrote.
bool found_at(const std::optional<std::string>& found, const std::string& want) {
  return found && same_path(*found, want);
}

class TranscriptLocation : public testing_support::TempHomeTest {
 protected:
  // Writes a transcript (its text names where it lies) and answers its path.
  std::string put(const std::string& rel) {
    // rel always uses '/', so its parent directories are cut at the last '/' and created before
    // the write.
    const std::string path = root_ + "/" + rel;
    platform::create_dirs(path.substr(0, path.rfind('/')));
    platform::write_file_atomic(path, rel);
    return path;
  }
};

// "~" followed by any run of '/' or '\' joins the rest onto home; "~user" and paths without a
// leading "~" pass through unchanged.
TEST_F(TranscriptLocation, TildeExpansion) {
  const struct {
    std::string text, expanded;
  } rows[] = {
      {"~/.claude/projects", join_path(home_, platform::native_separators(".claude/projects"))},
      {"~\\.claude", join_path(home_, ".claude")},
      {"~//.claude", join_path(home_, ".claude")},
      {"~/\\/.claude", join_path(home_, ".claude")},
      {"~", join_path(home_, "")},
      {"/abs/path", "/abs/path"},
      {"rel/path", "rel/path"},
      {"~user/x", "~user/x"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(claude_code::expand_tilde(row.text), row.expanded) << row.text;
  // With neither HOME nor USERPROFILE set there is no home, so "~" is left as it is.
  env_.set("HOME", std::nullopt);
  env_.set("USERPROFILE", std::nullopt);
  EXPECT_EQ(claude_code::expand_tilde("~/.claude"), "~/.claude");
}

// Candidates run config dir's projects, env dir's projects, the given path as is, then the home
// default; unset or empty entries drop out, whitespace is kept, and a twin differing only by
// slashes is dropped.
TEST_F(TranscriptLocation, RootCandidatesInOrderWithoutTwins) {
  // Joined in the system's own style.
  const auto projects = [](const std::string& root) { return join_path(root, "projects"); };
  const std::string home_default = projects(join_path(home_, ".claude"));
  using O = std::optional<std::string>;
  const struct {
    O config_dir, env_dir, in_path;
    Paths candidates;
  } rows[] = {
      {"/cap/.claude",
       "/env/.claude",
       "/in/p",
       {projects("/cap/.claude"), projects("/env/.claude"), "/in/p", home_default}},
      {std::nullopt, "/env/.claude", "/in/p", {projects("/env/.claude"), "/in/p", home_default}},
      {std::nullopt, std::nullopt, "/in/p", {"/in/p", home_default}},
      {"", std::nullopt, std::nullopt, {home_default}},
      {"  ", std::nullopt, std::nullopt, {projects("  "), home_default}},
      {"/same/.claude", "/same/.claude/", std::nullopt, {projects("/same/.claude"), home_default}},
      {std::nullopt, std::nullopt, home_ + "//.claude/projects/", {home_ + "//.claude/projects/"}},
  };
  // projects_root is the first candidate; in the last row the given path differs from the home
  // default only by slashes, so only its own spelling remains.
  for (const auto& row : rows) {
    EXPECT_EQ(claude_code::root_candidates(row.config_dir, row.env_dir, row.in_path),
              row.candidates);
    EXPECT_EQ(claude_code::projects_root(row.config_dir, row.env_dir, row.in_path),
              row.candidates.front());
  }
  // ccs_root answers nothing for an unset or empty dir.
  EXPECT_EQ(claude_code::ccs_root(std::nullopt), std::nullopt);
  EXPECT_EQ(claude_code::ccs_root(""), std::nullopt);
  EXPECT_EQ(claude_code::ccs_root("/tmp/acct/.claude"), projects("/tmp/acct/.claude"));
}

TEST_F(TranscriptLocation, SamePathAndSessionIds) {
  // Trailing and doubled slashes are ignored, but a leading slash and whole components still
  // count.
  EXPECT_TRUE(same_path("a/b", "a/b/"));
  EXPECT_TRUE(same_path("a//b", "a/b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("a/b", "a/bc"));
  // Letters, digits, '-', '.' and '_' pass; empty ids, any "..", separators, spaces, wildcards and
  // non-ASCII bytes fail.
  for (const char* ok : {"sess-1", "4f1c2a9e-0b7d-4c1e-9a55-3f8e2d1c0b9a", "agent-a1.x_2"}) {
    EXPECT_TRUE(claude_code::is_valid_session_id(ok)) << ok;
  }
  for (const char* bad : {"", "..", "a..b", "../x", "a/b", "a\\b", "a b", "*", "s\xC3\xA9"}) {
    EXPECT_FALSE(claude_code::is_valid_session_id(bad)) << bad;
  }
}

// s1 lies one level and four levels below r; the shallow pass answers r/z/s1, and only after it is
// removed does the deep pass reach the other.
TEST_F(TranscriptLocation, ShallowPassBeforeTheDeepOne) {
  const std::string root = root_ + "/r";
  const std::string deep = put("r/a/deep/deeper/s1.jsonl");
  const std::string shallow = put("r/z/s1.jsonl");
  EXPECT_TRUE(found_at(claude_code::find_session_log(root, "s1"), shallow));
  platform::remove_file(shallow);
  EXPECT_TRUE(found_at(claude_code::find_session_log(root, "s1"), deep));
}

// s3 five directories below r is found, s4 six below is not; a directory named s5.jsonl is no log,
// and depth 0 finds nothing even directly under root.
TEST_F(TranscriptLocation, DeepPassReachesSubagentsAndStopsAtItsDepth) {
  const std::string root = root_ + "/r";
  const std::string agent = put("r/-proj/sess-1/subagents/agent-a1.jsonl");
  const std::string loose = put("r/s2.jsonl");
  const std::string lowest = put("r/a/b/c/d/e/s3.jsonl");
  put("r/p/a/b/c/d/e/s4.jsonl");
  platform::create_dirs(root + "/p/s5.jsonl");
  EXPECT_TRUE(found_at(claude_code::find_session_log(root, "agent-a1"), agent));
  EXPECT_TRUE(found_at(claude_code::find_session_log(root, "s2"), loose));
  EXPECT_TRUE(found_at(claude_code::find_session_log(root, "s3"), lowest));
  EXPECT_EQ(claude_code::find_session_log(root, "s4"), std::nullopt);
  EXPECT_EQ(claude_code::find_session_log(root, "s5"), std::nullopt);
  EXPECT_EQ(claude_code::find_log_recursive(root, "s2.jsonl", 0), std::nullopt);
}

// Missing, empty and non-matching candidates are skipped in order; the candidate that is the log
// file itself is passed over too, so the hit's root is root_/second.
TEST_F(TranscriptLocation, FirstCandidateHoldingTheSessionWins) {
  const std::string empty = root_ + "/empty";
  platform::create_dirs(empty);
  put("lacks/p/other.jsonl");
  const std::string second = put("second/p/s1.jsonl");
  put("third/p/s1.jsonl");
  const Paths list = {root_ + "/missing", empty,           root_ + "/lacks", second,
                      root_ + "/second",  root_ + "/third"};
  const auto hit = claude_code::locate_in_candidates(list, "s1");
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->root, root_ + "/second");
  EXPECT_TRUE(same_path(hit->log, second)) << hit->log;
  EXPECT_FALSE(claude_code::locate_in_candidates({empty, root_ + "/missing"}, "s1"));
}

}  // namespace claude_code_transcript_location_test
