/*
 * Checks the psyche turn's pieces one by one, called directly with no claude run: argument
 * parsing, the working folder derived from the mind file path, first-turn detection, prompt
 * building and the ack-or-turn plan, the fixed argument list, and mind file reading. Only
 * psyche_command and read_mind touch a temporary folder.
 */
#include "psyche/turn.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console_run.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "util/text.h"

namespace psyche_turn_test {

using Text = std::optional<std::string>;
using Words = std::vector<std::string>;

TEST(PsycheTurn, Parse) {
  // Flags may come in any order and values are taken verbatim: "--id" takes "--session-id" as its
  // value, and an empty session id is allowed. Only --account is trimmed, and a blank one becomes
  // nullopt.
  const std::vector<std::pair<Words, psyche::Args>> good = {
      {{"--psyche-context-file", "/p/mind", "--session-id", "S", "--id", "I"},
       {"I", "S", "/p/mind", std::nullopt}},
      {{"--id", "I", "--session-id", "S", "--psyche-context-file", "f", "--account", " alt "},
       {"I", "S", "f", "alt"}},
      {{"--id", "I", "--session-id", "S", "--psyche-context-file", "f", "--account", "  "},
       {"I", "S", "f", std::nullopt}},
      {{"--id", "--session-id", "--session-id", "", "--psyche-context-file", " f "},
       {"--session-id", "", " f ", std::nullopt}},
  };
  for (const auto& [words, want] : good) {
    const auto got = psyche::Args::parse(words);
    ASSERT_TRUE(got.ok()) << util::join(words, " ") << ": " << got.error();
    EXPECT_EQ(got.value(), want) << util::join(words, " ");
  }
  // Missing flags are reported in the order --id, --session-id, --psyche-context-file, and an
  // unknown flag before any missing one. A control character, such as a newline that would start a
  // second contract line, is refused.
  const std::vector<std::pair<Words, std::string>> bad = {
      {{"--session-id", "S", "--psyche-context-file", "f"}, "missing --id"},
      {{"--id", "I", "--psyche-context-file", "f"}, "missing --session-id"},
      {{"--id", "I", "--session-id", "S"}, "missing --psyche-context-file"},
      {{}, "missing --id"},
      {{"--id", "I", "--bogus", "x", "--session-id", "S"}, "unknown arg: --bogus"},
      {{"--id", "I", "--session-id", "S", "--psyche-context-file", "f", "--account"},
       "--account expects a value"},
      {{"--id", "I\x1b[2J", "--session-id", "S", "--psyche-context-file", "f"},
       "--id holds a control character"},
      {{"--id", "I", "--session-id", "S\nPSYCHE_TURN_FAIL: x", "--psyche-context-file", "f"},
       "--session-id holds a control character"},
  };
  for (const auto& [words, want] : bad) {
    const auto got = psyche::Args::parse(words);
    ASSERT_FALSE(got.ok()) << util::join(words, " ");
    EXPECT_EQ(got.error(), want);
  }
}

TEST(PsycheTurn, WorkingFolder) {
  // The working folder is the mind file path up to its last separator. A bare name and "/" give
  // nullopt, a file at the root gives "/", and a doubled slash is kept.
  std::vector<std::pair<std::string, Text>> rows = {
      {"/o/tavo/nested/tavo-psyche/psyche-context.txt", "/o/tavo/nested/tavo-psyche"},
      {"psyche-context.txt", std::nullopt},
      {"/psyche-context.txt", "/"},
      {"/", std::nullopt},
      {"/o//tavo/mind", "/o//tavo"},
  };
  if (platform::is_windows()) {
    rows.push_back({R"(C:\kiv\zizuded\corvi\nested\corvi-psyche\psyche-context.txt)",
                    R"(C:\kiv\zizuded\corvi\nested\corvi-psyche)"});
    rows.push_back({R"(C:\mind.txt)", R"(C:\)"});
  }
  for (const auto& [file, want] : rows) EXPECT_EQ(psyche::psyche_cwd(file), want) << file;

  // The turn starts in the folder only when it exists; else where the psyche run stands.
  testing_support::TempDir dir;
  EXPECT_EQ(psyche::psyche_command("claude", {}, dir.path(), std::nullopt).cwd, dir.path());
  // A folder that does not exist gives an empty cwd, so the turn starts where the psyche run
  // stands.
  EXPECT_EQ(psyche::psyche_command("claude", {}, dir.path() + "/gone", std::nullopt).cwd, "");
}

TEST(PsycheTurn, MindPromptAndPlan) {
  // Any non-blank mind means a first turn.
  EXPECT_TRUE(psyche::is_first_turn("# a mind"));
  EXPECT_TRUE(psyche::is_first_turn("<fresh-psyche/>"));
  EXPECT_FALSE(psyche::is_first_turn(""));
  EXPECT_FALSE(psyche::is_first_turn("   \n\t "));
  EXPECT_EQ(psyche::turn_prompt("# mind", "<pulse/>"), "# mind\n\n<pulse/>");
  // Trailing whitespace is cut from the mind only; the event stays byte for byte.
  EXPECT_EQ(psyche::turn_prompt("# mind \n\n", " <pulse/>\n"), "# mind\n\n <pulse/>\n");
  EXPECT_EQ(psyche::turn_prompt("", "<EVENT type=\"msg\">hi</EVENT>"),
            "<EVENT type=\"msg\">hi</EVENT>");

  // A blank event is an Ack whatever the mind.
  for (const char* event : {"", "   \n\t ", "\n\t "}) {
    EXPECT_EQ(psyche::plan("S", " \n", event, true), psyche::Plan{psyche::Ack{}}) << event;
  }
  // A blank event with a non-blank mind is still a turn, whose prompt is the mind plus the
  // blank-line joiner.
  const auto fresh = psyche::plan("S", "# mind", "", false);
  ASSERT_TRUE(std::holds_alternative<psyche::Turn>(fresh));
  EXPECT_TRUE(std::get<psyche::Turn>(fresh).is_first);
  EXPECT_EQ(fresh, psyche::plan("S", "# mind", "", false));
  EXPECT_EQ(std::get<psyche::Turn>(fresh).prompt, "# mind\n\n");
}

TEST(PsycheTurn, ArgumentList) {
  const Words fixed = {"--model",
                       "sonnet",
                       "--fallback-model",
                       "opus",
                       "--effort",
                       "medium",
                       "--dangerously-skip-permissions",
                       "--disable-slash-commands",
                       "--tools",
                       "Read,Edit,Write"};
  EXPECT_EQ(psyche::turn_fixed_args(), fixed);
  const auto with = [&](Words head, Words tail) {
    head.insert(head.end(), fixed.begin(), fixed.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  EXPECT_EQ(psyche::turn_argv("S", true, true), with({"-p", "--session-id", "S"}, {"--safe-mode"}));
  EXPECT_EQ(psyche::turn_argv("S", false, false),
            with({"-p", "--resume", "S"}, {"--settings", "{\"disableAllHooks\":true}"}));
  // A first turn without safe mode still gets the hooks switched off through --settings.
  EXPECT_NE(util::join(psyche::turn_argv("S", true, false), " ")
                .find("--settings {\"disableAllHooks\":true}"),
            std::string::npos);
  // Across all four combinations of first turn and safe mode, no argument word contains "kiv" or
  // "ready".
  for (const bool first : {true, false}) {
    for (const bool safe : {true, false}) {
      for (const auto& word : psyche::turn_argv("S", first, safe)) {
        EXPECT_EQ(word.find("kiv"), std::string::npos) << word;
        EXPECT_EQ(word.find("ready"), std::string::npos) << word;
      }
    }
  }
}

TEST(PsycheTurn, MindFile) {
  testing_support::TempDir dir;
  const std::string path = dir.path() + "/mind.txt";
  // A missing file fails, and so does a file that is not UTF-8. Valid UTF-8 comes back unchanged,
  // trailing newline included.
  EXPECT_FALSE(psyche::read_mind(path).ok());
  ASSERT_TRUE(platform::write_file_atomic(path, "\xff\xfe mind"));
  EXPECT_FALSE(psyche::read_mind(path).ok());
  ASSERT_TRUE(platform::write_file_atomic(path, "# caf\xc3\xa9\n"));
  EXPECT_EQ(psyche::read_mind(path).value(), "# caf\xc3\xa9\n");
}

}  // namespace psyche_turn_test
