/*
 * Tests the launch subcommand's string-only pieces. Args::parse reads the flags into an Args value
 * or a single error sentence. From id, node and project the code builds a display name and a
 * remote-control name, and from those the argument vector handed to Claude Code. It also covers
 * the project key used inside .claude.json, and seed_startup_approvals, which returns the file's
 * new text with the project marked trusted, or none when nothing needs writing.
 */
#include "launch/args.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launch/trust.h"
#include "util/json.h"
#include "util/text.h"

namespace launch_args_test {

using Text = std::optional<std::string>;
using Words = std::vector<std::string>;

// Builds an Args in field order: id, cli, resume, node, account.
launch::Args args_of(std::string id, std::string cli, Text resume, Text node, Text account) {
  return {std::move(id), std::move(cli), std::move(resume), std::move(node), std::move(account)};
}

TEST(LaunchArgs, Parse) {
  // Flags come in any order and a repeated flag keeps its last value, and --cli defaults to
  // "claude". Node and account are trimmed, and a node that is blank or the literal text {node}
  // counts as none. Resume is kept exactly as given, spaces included.
  const std::vector<std::pair<Words, launch::Args>> good = {
      {{"--resume", "sid-1", "--cli", "ccs", "--id", "tavo"},
       args_of("tavo", "ccs", "sid-1", std::nullopt, std::nullopt)},
      {{"--id", "tavo"}, args_of("tavo", "claude", std::nullopt, std::nullopt, std::nullopt)},
      // A flag takes the next argument whatever it looks like (an id may not begin with '-').
      {{"--id", "t", "--node", "--cli"},
       args_of("t", "claude", std::nullopt, "--cli", std::nullopt)},
      {{"--id", "a", "--id", "b"},
       args_of("b", "claude", std::nullopt, std::nullopt, std::nullopt)},
      {{"--id", "t", "--node", "{node}"},
       args_of("t", "claude", std::nullopt, std::nullopt, std::nullopt)},
      {{"--id", "t", "--node", "   "},
       args_of("t", "claude", std::nullopt, std::nullopt, std::nullopt)},
      {{"--id", "t", "--node", ""},
       args_of("t", "claude", std::nullopt, std::nullopt, std::nullopt)},
      {{"--id", "t", "--node", " n1 "}, args_of("t", "claude", std::nullopt, "n1", std::nullopt)},
      {{"--id", "t", "--account", " alt "},
       args_of("t", "claude", std::nullopt, std::nullopt, "alt")},
      {{"--id", "Tavo.2", "--resume", " s "},
       args_of("Tavo.2", "claude", " s ", std::nullopt, std::nullopt)},
  };
  for (const auto& [words, want] : good) {
    const auto got = launch::Args::parse(words);
    ASSERT_TRUE(got.ok()) << util::join(words, " ") << ": " << got.error();
    EXPECT_EQ(got.value(), want) << util::join(words, " ");
  }
  const std::vector<std::pair<Words, std::string>> bad = {
      {{"--cli", "ccs"}, "missing --id"},
      {{}, "missing --id"},
      {{"--id", "x", "--nope"}, "unknown arg: --nope"},
      {{"--id=x"}, "unknown arg: --id=x"},
      {{"tavo", "--id", "x"}, "unknown arg: tavo"},
      {{"--id"}, "--id expects a value"},
      {{"--id", "x", "--account"}, "--account expects a value"},
      {{"--id", ""}, "--id \"\" cannot be an endpoint id: it is empty"},
      {{"--id", " t "}, "--id \" t \" cannot be an endpoint id: it holds white space"},
      {{"--id", "ta\xc2\xa0vo"},
       "--id \"ta\xc2\xa0vo\" cannot be an endpoint id: it holds white space"},
      {{"--id", "ta\tvo"},
       "--id \"ta\\tvo\" cannot be an endpoint id: it holds a control character"},
      {{"--id", "ta\x1bvo"},
       "--id \"ta\\u{1b}vo\" cannot be an endpoint id: it holds a control character"},
      // Claude Code would take an id that begins with '-' for options ("-n -x").
      {{"--id", "-x"},
       "--id \"-x\" cannot be an endpoint id: it begins with '-', which reads as an "
       "option"},
      {{"--id", "--cli"},
       "--id \"--cli\" cannot be an endpoint id: it begins with '-', which reads as an option"},
      {{"--id", "--help"},
       "--id \"--help\" cannot be an endpoint id: it begins with '-', which "
       "reads as an option"},
      // A C1 control (CSI), a right-to-left override and a zero-width space: shown escaped.
      {{"--id", "ta\xc2\x9bvo"},
       "--id \"ta\\u{9b}vo\" cannot be an endpoint id: it holds a control character"},
      {{"--id", "ta\xe2\x80\xaevo"},
       "--id \"ta\\u{202e}vo\" cannot be an endpoint id: it holds a control character"},
      {{"--id", "ta\xe2\x80\x8bvo"},
       "--id \"ta\\u{200b}vo\" cannot be an endpoint id: it holds a control character"},
      {{"--id", "ta\xffvo"},
       "--id \"ta\xef\xbf\xbdvo\" cannot be an endpoint id: it is not valid UTF-8"},
      // A blank account is refused, not taken for none (which would run on the primary root).
      {{"--id", "t", "--account", "   "},
       "--account \"   \" cannot be an account name: it is blank"},
      {{"--id", "t", "--account", ""}, "--account \"\" cannot be an account name: it is blank"},
  };
  for (const auto& [words, error] : bad) {
    const auto got = launch::Args::parse(words);
    ASSERT_FALSE(got.ok()) << util::join(words, " ");
    EXPECT_EQ(got.error(), error);
  }
}

TEST(LaunchArgs, Names) {
  struct Row {
    Text node, project;
    std::string display, rc;
  };
  // Without a node the project is ignored in both names. With a node, the display form adds " @
  // node (project/)" and the remote-control form joins id, node and project token with "--",
  // leaving out a project that yields no token.
  const std::vector<Row> rows = {
      {std::nullopt, std::nullopt, "id", "id"},
      {std::nullopt, "proj", "id", "id"},
      {"N1", std::nullopt, "id @ N1", "id--N1"},
      {"N", "My Project", "id @ N (My Project/)", "id--N--My_Project"},
      {"N", "!!! ...", "id @ N (!!! .../)", "id--N"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(launch::display_name("id", r.node, r.project), r.display);
    EXPECT_EQ(launch::remote_control_name("id", r.node, r.project), r.rc);
  }
  // Project tokens are trimmed and keep ASCII letters, digits, '_' and '-'. Each run of other
  // bytes becomes one '_', so the two bytes of é and the following space give "caf_x". A name with
  // nothing left to keep yields none.
  const std::vector<std::pair<std::string, Text>> tokens = {
      {"My Project", "My_Project"},         {"a.b/c@d", "a_b_c_d"},    {"  padded  ", "padded"},
      {"under_score-ok", "under_score-ok"}, {"!!! ...", std::nullopt}, {"a_.b", "a__b"},
      {"caf\xc3\xa9 x", "caf_x"},           {"", std::nullopt},
  };
  for (const auto& [project, token] : tokens) {
    EXPECT_EQ(launch::rc_project_token(project), token) << util::quote(project);
  }
}

TEST(LaunchArgs, ClaudeArgv) {
  auto fresh = args_of("tavo", "claude", std::nullopt, "N1", std::nullopt);
  const Words argv = {"-n", "tavo @ N1 (proj/)", "--remote-control", "tavo--N1--proj",
                      "--dangerously-skip-permissions"};
  // Neither the account nor the CLI changes the vector, and a resume id only prepends "-r" and the
  // id. Node and project are passed in separately from the Args.
  EXPECT_EQ(launch::claude_argv(fresh, "N1", "proj"), argv);
  fresh.account = "alt";
  fresh.cli = "ccs";
  EXPECT_EQ(launch::claude_argv(fresh, "N1", "proj"), argv);
  fresh.resume = "sid-1";
  Words resumed = {"-r", "sid-1"};
  resumed.insert(resumed.end(), argv.begin(), argv.end());
  EXPECT_EQ(launch::claude_argv(fresh, "N1", "proj"), resumed);
}

TEST(LaunchArgs, ProjectKey) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"C:\\Users\\Me\\Proj", "C:/Users/Me/Proj"},
      {"/home/u/proj", "/home/u/proj"},
      {"C:/p/", "C:/p"},
      {"/", "/"},
      {"//", "//"},
      {"rel/../x\\", "rel/../x"},
      {"a\xff", "a\xef\xbf\xbd"},
  };
  // Backslashes become '/', and a trailing separator is dropped unless the path is nothing but
  // separators. ".." is left unresolved, and invalid UTF-8 is replaced by U+FFFD.
  for (const auto& [path, key] : rows) EXPECT_EQ(launch::project_key(path), key) << path;
}

TEST(LaunchTrust, SeedStartupApprovals) {
  // The three approval flags every seeded project entry carries.
  const std::string all3 =
      R"({"hasClaudeMdExternalIncludesApproved":true,"hasClaudeMdExternalIncludesWarningShown":true,"hasTrustDialogAccepted":true})";
  struct Row {
    std::string text;
    Text want;  // compact form of the new store; none: nothing to write
  };
  // An empty or blank file, a projects value that is not an object, and a project entry that is
  // not an object all get a fresh entry. An existing entry keeps its other keys and has the three
  // flags forced true, and other projects and top-level keys stay as they were. Only an entry
  // whose three flags are already the boolean true needs no write, so the string "true" is
  // rewritten.
  const std::vector<Row> rows = {
      {R"({"projects":{}})", R"({"projects":{"C:/p":)" + all3 + "}}"},
      {"", R"({"projects":{"C:/p":)" + all3 + "}}"},
      {" \n ", R"({"projects":{"C:/p":)" + all3 + "}}"},
      {R"({"projects":[1]})", R"({"projects":{"C:/p":)" + all3 + "}}"},
      {R"({"projects":{"C:/p":"x"}})", R"({"projects":{"C:/p":)" + all3 + "}}"},
      {R"({"projects":{"C:/p":{"allowedTools":["Bash"],"hasClaudeMdExternalIncludesApproved":false,"hasTrustDialogAccepted":true,"lastSessionId":"abc"}}})",
       R"({"projects":{"C:/p":{"allowedTools":["Bash"],"hasClaudeMdExternalIncludesApproved":true,"hasClaudeMdExternalIncludesWarningShown":true,"hasTrustDialogAccepted":true,"lastSessionId":"abc"}}})"},
      {R"({"oauthAccount":{"e":"a@b"},"projects":{"C:/other":{"hasTrustDialogAccepted":false}},"userID":"user-A"})",
       R"({"oauthAccount":{"e":"a@b"},"projects":{"C:/other":{"hasTrustDialogAccepted":false},"C:/p":)" +
           all3 + R"(},"userID":"user-A"})"},
      {R"({"projects":{"C:/p":)" + all3 + "}}", std::nullopt},
      {R"({"projects":{"C:/p":{"hasClaudeMdExternalIncludesApproved":true,"hasClaudeMdExternalIncludesWarningShown":true,"hasTrustDialogAccepted":"true"}}})",
       R"({"projects":{"C:/p":)" + all3 + "}}"},
  };
  for (const auto& r : rows) {
    const auto got = launch::seed_startup_approvals(r.text, "C:/p");
    ASSERT_TRUE(got.ok()) << r.text << ": " << got.error();
    if (!r.want) {
      EXPECT_EQ(got.value(), std::nullopt) << r.text;
      continue;
    }
    ASSERT_TRUE(got.value().has_value()) << r.text;
    EXPECT_EQ(util::dump_compact(*util::parse_json(*got.value())), *r.want) << r.text;
    // The returned text is exactly the pretty dump of what it holds.
    EXPECT_EQ(*got.value(), util::dump_pretty(*util::parse_json(*got.value())));
  }
  const auto broken = launch::seed_startup_approvals("{not json", "C:/p");
  ASSERT_FALSE(broken.ok());
  // Unparsable text, and text with trailing content, are refused rather than overwritten; the
  // parser's message follows the fixed prefix.
  EXPECT_EQ(broken.error().rfind(".claude.json is not valid JSON: ", 0), 0u) << broken.error();
  EXPECT_FALSE(launch::seed_startup_approvals("{} trailing", "C:/p").ok());
  // Valid JSON that is not an object, null included, is refused with its own sentence.
  for (const char* not_object : {"[1,2,3]", "\"s\"", "7", "null"}) {
    EXPECT_EQ(launch::seed_startup_approvals(not_object, "C:/p").error(),
              ".claude.json is not a JSON object");
  }
}

}  // namespace launch_args_test
