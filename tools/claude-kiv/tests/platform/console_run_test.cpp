#include "platform/console_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform_console_run_test {

using Words = std::vector<std::string>;

TEST(ConsoleRun, BatchCommandLine) {
  struct Row {
    Words args;
    std::optional<std::string> line;  // after the quoted program "C:\npm\claude.cmd"
  };
  const std::vector<Row> rows = {
      {{"-n", "tavo @ N1 (a&b^c|d<e>/)", R"(C:\dir\)", ""},
       R"x("-n" "tavo @ N1 (a&b^c|d<e>/)" "C:\dir\\" "")x"},
      // The isolation settings of a Claude Code without safe mode: cmd.exe's quoting toggles at
      // the inner quotes, and nothing it then sees unquoted is syntax.
      {{"--settings", R"({"disableAllHooks":true})"},
       R"x("--settings" "{\"disableAllHooks\":true}")x"},
      {{R"(a\"b\\"c)"}, R"x("a\\\"b\\\\\"c")x"},
      {{"100%"}, std::nullopt},
      {{"hi!"}, std::nullopt},
      {{"a\rb"}, std::nullopt},
      {{"a\nb"}, std::nullopt},
      // A double quote beside cmd.exe syntax, in one word or flipping the quoting of the next.
      {{R"(a"b&c)"}, std::nullopt},
      {{R"(x"(y)"}, std::nullopt},
      {{R"(a"b)", "x&y"}, std::nullopt},
      {{R"(a"b)", "x y"}, R"x("a\"b" "x y")x"},
  };
  const std::string program = R"(C:\npm\claude.cmd)";
  for (const auto& row : rows) {
    const auto line = platform::batch_command_line(program, row.args);
    if (!row.line) {
      EXPECT_EQ(line, std::nullopt) << row.args[0];
      continue;
    }
    EXPECT_EQ(line, "\"" + program + "\" " + *row.line) << row.args[0];
  }
  EXPECT_EQ(platform::batch_command_line("C:\\100%\\c.cmd", {}), std::nullopt);
  for (const auto& [word, hazard] : std::vector<std::pair<std::string, std::string>>{
           {"100%", "'%'"},
           {"hi!", "'!'"},
           {"a\"b&c", "a double quote beside one of ^ & | < > ( )"},
           {"a\rb", "a carriage return"},
           {"a\nb", "a line feed"}}) {
    EXPECT_FALSE(platform::batch_safe(word)) << word;
    EXPECT_EQ(platform::batch_hazard(word), hazard) << word;
  }
  for (const char* word : {"caf\xc3\xa9 & co", "{\"disableAllHooks\":true}"}) {
    EXPECT_TRUE(platform::batch_safe(word)) << word;
    EXPECT_EQ(platform::batch_hazard(word), std::nullopt) << word;
  }
  for (const auto& [name, batch] : std::vector<std::pair<std::string, bool>>{
           {"x.CMD", true}, {"x.bat", true}, {"x.exe", false}, {"cmd", false}, {".cmdx", false}}) {
    EXPECT_EQ(platform::is_batch_file(name), batch) << name;
  }
}

}  // namespace platform_console_run_test
