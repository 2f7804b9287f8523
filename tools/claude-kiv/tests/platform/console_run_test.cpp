#include "platform/console_run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(ConsoleRun, BatchCommandLine) {
  EXPECT_EQ(platform::batch_command_line(R"(C:\npm\claude.cmd)",
                                         {"-n", "tavo @ N1 (a&b^c|d<e>/)", R"(C:\dir\)", ""}),
            R"x("C:\npm\claude.cmd" "-n" "tavo @ N1 (a&b^c|d<e>/)" "C:\dir\\" "")x");
  for (const char* word : {"100%", "hi!", "a\"b", "a\rb", "a\nb"}) {
    EXPECT_FALSE(platform::batch_safe(word)) << word;
    EXPECT_EQ(platform::batch_command_line("C:\\c.cmd", {"ok", word}), std::nullopt) << word;
  }
  EXPECT_EQ(platform::batch_command_line("C:\\100%\\c.cmd", {}), std::nullopt);
  EXPECT_TRUE(platform::batch_safe("caf\xc3\xa9 & co"));
  for (const auto& [program, batch] : std::vector<std::pair<std::string, bool>>{
           {"x.CMD", true}, {"x.bat", true}, {"x.exe", false}, {"cmd", false}, {".cmdx", false}}) {
    EXPECT_EQ(platform::is_batch_file(program), batch) << program;
  }
}

}  // namespace
