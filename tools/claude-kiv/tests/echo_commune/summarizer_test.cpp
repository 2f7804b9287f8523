/*
 * Unit tests for the echo_commune summarizer helpers, each a table checked case by case. The tests
 * cover how arguments are parsed, how input is judged as transcript or blank, how the tail window
 * bounds the transcript at whole lines, and the summarizer's arguments, prompt and no-transcript
 * marker. TailBound feeds each text whole and then in pieces of every size, so the window's result
 * cannot depend on how reads split.
 */
#include "echo_commune/summarizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace echo_commune_summarizer_test {

using echo_commune::InputFork;
using Words = std::vector<std::string>;

TEST(EchoCommune, Parse) {
  // Flags may come in any order; --account is trimmed, and one that trims to nothing reads as
  // absent.
  const std::vector<std::pair<Words, echo_commune::Args>> good = {
      {{"--session-id", "S", "--id", "I"}, {"I", "S", std::nullopt}},
      {{"--id", "I", "--session-id", "S", "--account", " alt "}, {"I", "S", "alt"}},
      {{"--id", "I", "--session-id", "S", "--account", " "}, {"I", "S", std::nullopt}},
  };
  for (const auto& [words, want] : good) {
    const auto got = echo_commune::Args::parse(words);
    ASSERT_TRUE(got.ok()) << util::join(words, " ") << ": " << got.error();
    EXPECT_EQ(got.value(), want);
  }
  // Each refusal names its first fault as a bare message; a carriage return or DEL in a value
  // counts as a control character.
  const std::vector<std::pair<Words, std::string>> bad = {
      {{"--id", "I"}, "missing --session-id"},
      {{"--session-id", "S"}, "missing --id"},
      {{"--id", "I", "--session-id", "S", "--x", "y"}, "unknown arg: --x"},
      {{"--id", "I", "--session-id"}, "--session-id expects a value"},
      {{"--id", "I\r", "--session-id", "S"}, "--id holds a control character"},
      {{"--id", "I", "--session-id", "S\x7f"}, "--session-id holds a control character"},
  };
  for (const auto& [words, want] : bad) {
    const auto got = echo_commune::Args::parse(words);
    ASSERT_FALSE(got.ok()) << util::join(words, " ");
    EXPECT_EQ(got.error(), want);
  }
}

TEST(EchoCommune, InputForkAndJsonLines) {
  EXPECT_EQ(echo_commune::input_fork("{\"type\":\"user\"}\n"), InputFork::FromStdin);
  EXPECT_EQ(echo_commune::input_fork(""), InputFork::SelfLocate);
  EXPECT_EQ(echo_commune::input_fork("  \n \n"), InputFork::SelfLocate);
  // A line counts only when it is, past blanks, a whole JSON object; arrays, strings and torn
  // objects do not.
  for (const auto& [text, holds] : std::vector<std::pair<std::string, bool>>{
           {"{\"type\":\"user\"}\n", true},
           {"garbage\n{\"torn\":\n  {\"type\":\"assistant\"}  ", true},
           {"not json\n[1,2]\n\"text\"\n{\"torn\":\n", false},
           {"\xff\xfe\x00", false},
           {"", false}}) {
    EXPECT_EQ(echo_commune::holds_json_line(text), holds) << text;
  }
}

TEST(EchoCommune, TailBound) {
  const std::string three = "first line dropped\nsecond\nthird\n";
  const std::string e = "\xc3\xa9";
  struct Row {
    std::string text;
    std::size_t max;
    std::string tail;
  };
  // Worked case: three is 32 bytes, so a bound of 16 starts at "ed\n", the end of the first line,
  // which is dropped whole. A text with no line feed yields an empty tail.
  const std::vector<Row> rows = {
      {three, 16, "second\nthird\n"},
      {three, three.size(), three},
      {std::string(100, 'x'), 10, ""},
      // The bound falls inside the two-byte character: the cut line goes whole.
      {"ab" + e + "cd\nnext\n", 9, "next\n"},
      {"a\nb\n", 3, "b\n"},
  };
  for (const auto& row : rows) {
    echo_commune::TailWindow whole(row.max);
    whole.add(row.text);
    EXPECT_EQ(whole.tail(), row.tail) << row.text;
    // Read in pieces of every size, the window gives the same tail.
    for (std::size_t piece = 1; piece <= row.text.size(); ++piece) {
      echo_commune::TailWindow window(row.max);
      for (std::size_t at = 0; at < row.text.size(); at += piece) {
        window.add(std::string_view(row.text).substr(at, piece));
      }
      EXPECT_EQ(window.tail(), row.tail) << row.text << " in pieces of " << piece;
    }
  }
  // Read from past the start of a longer text.
  echo_commune::TailWindow window(16);
  // Once bytes before the first add are marked as skipped, the first line added counts as cut and
  // is dropped, though its 15 bytes fit the bound of 16.
  window.skipped_before();
  window.add("cut line\nthird\n");
  EXPECT_EQ(window.tail(), "third\n");
}

TEST(EchoCommune, ArgumentsPromptAndMarker) {
  EXPECT_EQ(echo_commune::summarizer_args(true),
            (Words{"-p", "--model", "sonnet", "--fallback-model", "opus", "--effort", "medium",
                   "--dangerously-skip-permissions", "--disable-slash-commands", "--tools", "Read",
                   "--safe-mode"}));
  // With safe mode off, hooks are disabled through --settings instead of --safe-mode. No write or
  // session-resuming word may appear.
  const std::string without = util::join(echo_commune::summarizer_args(false), " ");
  EXPECT_TRUE(util::ends_with(without, "--tools Read --settings {\"disableAllHooks\":true}"));
  for (const auto* word : {"Write", "Edit", "--resume", "--session-id"}) {
    EXPECT_EQ(without.find(word), std::string::npos) << word;
  }

  // The template alone, both places empty, is 1,239 bytes (1,243 with its two "{}").
  EXPECT_EQ(echo_commune::summarizer_prompt("", "").size(), 1239u);
  // The transcript tail is appended last, after its header line, and the id appears quoted in the
  // text.
  const std::string prompt = echo_commune::summarizer_prompt("corvi", "{\"type\":\"assistant\"}\n");
  EXPECT_TRUE(util::ends_with(prompt, "\n---- transcript tail ----\n{\"type\":\"assistant\"}\n"));
  for (const char* part :
       {"\"corvi\"", "without a signoff", "<live-context>\xe2\x80\xa6</live-context>",
        "<project-context>\xe2\x80\xa6</project-context>", "defaults to the live tier",
        "Do NOT compile a roster of peer agents", "direct exchange",
        "never list a host as a peer or an agent", "`agent @ HOST`"}) {
    EXPECT_NE(prompt.find(part), std::string::npos) << part;
  }

  EXPECT_EQ(echo_commune::no_transcript_marker("brenn", "5edb9f02-aaaa"),
            "(echo-commune: no transcript located for session 5edb9f02-aaaa of brenn \xe2\x80\x94 "
            "no context delta captured for this reset)");
}

}  // namespace echo_commune_summarizer_test
