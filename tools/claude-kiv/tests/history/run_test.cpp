// `claude-kiv history` as the kiv core runs it: the transcript's bytes, or a loud miss.
#include "history/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/harness.h"
#include "support/temp_home.h"

namespace history_run_test {

using testing_support::ProcessHarness;

// Creates the parent folder before the atomic write, because the transcript paths in these tests
// sit several levels below the harness root. The folder is everything before the last '/', so the
// paths passed here use forward slashes.
void write(const std::string& path, const std::string& bytes) {
  platform::create_dirs(path.substr(0, path.rfind('/')));
  platform::write_file_atomic(path, bytes);
}

// Three payloads go through the real process: CRLF lines with bytes that are not valid text, a
// control byte and an unterminated record; an empty file; and over 3 MiB of records. The output
// must match byte for byte, so any decoding, line-ending change or short read fails here.
TEST(HistoryProcess, StreamsTheFileUnchanged) {
  std::string big;
  // Appends records until the text reaches 3 MiB, so the last record may push it a little past
  // that size.
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) {
    big += "{\"type\":\"user\",\"n\":" + std::to_string(i) + "}\r\n";
  }
  const std::string rows[] = {
      "{\"a\":1}\r\n{\"b\":\"\xff\xfe\xc3\x28 not UTF-8\"}\r\n\x1a{\"torn\":",
      "",
      big,
  };
  // Each payload gets a fresh harness with its own home, so one row's transcript cannot answer for
  // another's.
  for (const auto& bytes : rows) {
    ProcessHarness h;
    write(h.path(".claude/projects/-work-p/s1.jsonl"), bytes);
    const auto r = h.run({"history", "--session", "s1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Compared with EXPECT_TRUE so that a mismatch on the large payload reports only a size, not
    // both buffers.
    EXPECT_TRUE(r.out == bytes) << "output of " << r.out.size() << " bytes differs";
    EXPECT_EQ(r.err, "");
  }
}

// An explicit --config-dir wins over CLAUDE_CONFIG_DIR, which wins over the home default. Once a
// root is chosen, no other root is searched, even when only another root holds the session.
TEST(HistoryProcess, OnlyTheFirstRootIsSearched) {
  ProcessHarness h;
  write(h.path(".claude/projects/-p/s1.jsonl"), "home\n");
  write(h.root() + "/env/projects/-p/s2.jsonl", "env\n");
  write(h.root() + "/cap/projects/-p/s2.jsonl", "cap\n");
  const std::vector<std::pair<std::string, std::string>> env = {
      {"CLAUDE_CONFIG_DIR", h.root() + "/env"}};
  // With only CLAUDE_CONFIG_DIR set, s2 comes from the env root even though the cap root also
  // holds an s2.
  EXPECT_EQ(h.run({"history", "--session", "s2"}, "", env).out, "env\n");
  EXPECT_EQ(h.run({"history", "--session", "s2", "--config-dir", h.root() + "/cap"}, "", env).out,
            "cap\n");
  // An unexpanded manifest placeholder is no root: CLAUDE_CONFIG_DIR is used.
  EXPECT_EQ(
      h.run({"history", "--session", "s2", "--config-dir", "{CLAUDE_CONFIG_DIR}"}, "", env).out,
      "env\n");
  // The home default holds s1, but CLAUDE_CONFIG_DIR comes first and lacks it.
  const auto miss = h.run({"history", "--session", "s1"}, "", env);
  EXPECT_EQ(miss.exit_code, 1);
  EXPECT_EQ(miss.out, "");
  // The miss names the folder it searched, in the system's own style.
  const char sep = platform::path_separator();
  const std::string tail = ", the projects folder of the Claude Code config root in use\n";
  // The searched folder is joined with the platform separator. Where that separator is '\', the
  // expected text mixes the harness root's '/' with the native separator before "projects".
  EXPECT_EQ(miss.err, "claude-kiv history: no transcript of session s1 in " + h.root() + "/env" +
                          sep + "projects" + tail);
  // No environment is passed, so the home default is the root. Its projects folder holds only s1,
  // so s2 misses and the message names the home path.
  const auto home_miss = h.run({"history", "--session", "s2"});
  EXPECT_EQ(home_miss.exit_code, 1);
  EXPECT_EQ(home_miss.err, "claude-kiv history: no transcript of session s2 in " + h.home() + sep +
                               ".claude" + sep + "projects" + tail);
}

// Exit code 2 marks refusals: ids that climb out with ../ or ..\, a missing --session and an
// unknown flag. Each refusal writes nothing to stdout and starts stderr with the command name. The
// secret file sits where an escaping id would land.
TEST(HistoryProcess, RefusalsAndHelp) {
  ProcessHarness h;
  write(h.root() + "/secret.jsonl", "secret\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history", "--session", "../../secret"},
        {"history", "--session", "..\\secret"},
        {"history"},
        {"history", "--session", "S", "--bogus", "x"}}) {
    const auto r = h.run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("claude-kiv history: ")) << r.err;
  }
  const auto help = h.run({"history", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, history::USAGE);
}

class History : public testing_support::TempHomeTest {};

TEST_F(History, ArgumentsConfigDirsAndTheLocator) {
  const auto a = history::parse_args({"--config-dir", "/cfg", "--session", "S"});
  EXPECT_EQ(a.value().session, "S");
  EXPECT_EQ(a.value().config_dir, "/cfg");
  EXPECT_EQ(history::parse_args({"--session", "S", "--bogus", "x"}).error(),
            "unknown arg: --bogus");
  // --session with no value parses to no session rather than an error.
  EXPECT_EQ(history::parse_args({"--session"}).value().session, std::nullopt);

  // A value in braces, even after leading blanks, is taken as an unexpanded placeholder and gives
  // no root; a real path passes through unchanged.
  EXPECT_EQ(history::normalize_config_dir("{CLAUDE_CONFIG_DIR}"), std::nullopt);
  EXPECT_EQ(history::normalize_config_dir("  {X}"), std::nullopt);
  EXPECT_EQ(history::normalize_config_dir("/real/dir"), "/real/dir");
  EXPECT_EQ(history::normalize_config_dir(std::nullopt), std::nullopt);

  // The session is found under any project slug folder. The returned path keeps the given root
  // text and converts only the joined tail to native separators.
  write(root_ + "/cfg/projects/-slug/sess-1.jsonl", "{}\n{}\n");
  // Found as the search joins it, in the system's own style.
  EXPECT_EQ(history::locate_transcript("sess-1", root_ + "/cfg", std::nullopt),
            root_ + "/cfg" + platform::native_separators("/projects/-slug/sess-1.jsonl"));
  EXPECT_EQ(history::locate_transcript("sess-missing", root_ + "/cfg", std::nullopt), std::nullopt);
  // A root starting with ~ is expanded to the home folder before the search.
  write(home_ + "/x/projects/-slug/sess-2.jsonl", "{}\n");
  EXPECT_EQ(history::locate_transcript("sess-2", "~/x", std::nullopt),
            home_ + platform::native_separators("/x/projects/-slug/sess-2.jsonl"));
}

}  // namespace history_run_test
