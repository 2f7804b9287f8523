// `claude-kiv launch` as the kiv core runs it: the stand-in `claude` logs the argument vector
// and the environment it was started with.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "launch/args.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"

namespace launch_launch_process_test {

using testing_support::ProcessHarness;
using Words = std::vector<std::string>;

// The three approval flags the launch must leave true on the project's entry in .claude.json.
const std::string ALL3 =
    R"({"hasClaudeMdExternalIncludesApproved":true,"hasClaudeMdExternalIncludesWarningShown":true,"hasTrustDialogAccepted":true})";
// The em dash, as UTF-8 bytes, that joins an error to its consequence in the warnings below.
const std::string DASH = "\xe2\x80\x94";

class LaunchProcess : public ::testing::Test {
 protected:
  // The project folder's name holds a space, so the names show its token form, My_Project.
  LaunchProcess() : project_(h_.root() + "/My Project") { platform::create_dirs(project_); }

  // Runs "claude-kiv launch" with the given arguments from the project folder unless another cwd
  // is given; the folder's name becomes the project in the names.
  testing_support::RunResult launch(const Words& args, ProcessHarness::Env env = {},
                                    const std::string& cwd = "") {
    // STANDIN_ENV names the variables the harness's claude program records in each call, and is
    // added after the caller's variables.
    env.emplace_back("STANDIN_ENV", "KIV_SESSION_NAME,CLAUDE_CONFIG_DIR");
    return h_.run(
        [&] {
          Words all = {"launch"};
          all.insert(all.end(), args.begin(), args.end());
          return all;
        }(),
        "", env, cwd.empty() ? project_ : cwd);
  }
  // The harness logs every tool call across all runs in the test; this keeps only the calls to
  // claude.
  std::vector<util::Json> claude_calls() const {
    std::vector<util::Json> out;
    for (const auto& c : h_.calls()) {
      if (c["tool"] == "claude") out.push_back(c);
    }
    return out;
  }
  // Paths under the home folder as the program builds them: in the system's own style.
  std::string native(std::string rel) const {
    // Only '/' is rewritten, so rel must be given with forward slashes.
    for (char& c : rel) {
      if (c == '/') c = platform::path_separator();
    }
    return h_.home() + platform::path_separator() + rel;
  }
  std::string store() const { return native(".claude.json"); }
  std::string stored() const { return platform::read_file(store()).value_or("<none>"); }
  // The key the store must hold for the project folder, computed the way the launch computes it.
  std::string key() const { return launch::project_key(project_); }

  ProcessHarness h_;
  std::string project_;
};

TEST_F(LaunchProcess, ArgvAndSessionName) {
  h_.script({{{"tool", "claude"}, {"exit", 7}}});
  struct Row {
    Words args;
    Words argv;
    std::string name;
  };
  const std::vector<Row> rows = {
      {{"--id", "tavo"},
       {"-n", "tavo", "--remote-control", "tavo", "--dangerously-skip-permissions"},
       "tavo"},
      {{"--id", "tavo", "--node", "N1"},
       {"-n", "tavo @ N1 (My Project/)", "--remote-control", "tavo--N1--My_Project",
        "--dangerously-skip-permissions"},
       "tavo @ N1 (My Project/)"},
      {{"--node", "{node}", "--resume", "sid-1", "--id", "tavo"},
       {"-r", "sid-1", "-n", "tavo", "--remote-control", "tavo", "--dangerously-skip-permissions"},
       "tavo"},
  };
  // Claude's exit code (7) comes back unchanged, and KIV_SESSION_NAME carries the display name.
  // CLAUDE_CONFIG_DIR stays unset when the caller did not set it, and --node {node} is dropped
  // just like no node.
  for (const auto& row : rows) {
    const auto r = launch(row.args);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    const auto calls = claude_calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["argv"].get<Words>(), row.argv);
    EXPECT_EQ(calls.back()["env"]["KIV_SESSION_NAME"], row.name);
    EXPECT_EQ(calls.back()["env"]["CLAUDE_CONFIG_DIR"], nullptr);
  }
}

TEST_F(LaunchProcess, SeedsAndMergesTheStore) {
  // A first launch creates the store holding only this project, in pretty form.
  EXPECT_EQ(launch({"--id", "tavo"}).exit_code, 0);
  const std::string fresh = stored();
  EXPECT_EQ(util::dump_compact(*util::parse_json(fresh)),
            R"({"projects":{")" + key() + "\":" + ALL3 + "}}");
  EXPECT_EQ(fresh, util::dump_pretty(*util::parse_json(fresh)));

  // Already trusted: not touched, byte for byte, even in a form this program would not write.
  const std::string trusted = R"({ "projects" : {")" + key() + "\":" + ALL3 + "}, \"n\": 1.50}";
  ASSERT_TRUE(platform::write_file_atomic(store(), trusted));
  EXPECT_EQ(launch({"--id", "tavo"}).exit_code, 0);
  EXPECT_EQ(stored(), trusted);

  const std::string other =
      R"({"oauthAccount":{"emailAddress":"a@b"},"projects":{"/other":{"allowedTools":["Bash"],"hasTrustDialogAccepted":false}},"userID":"user-A","numStartups":12})";
  ASSERT_TRUE(platform::write_file_atomic(store(), other));
  EXPECT_EQ(launch({"--id", "tavo"}).exit_code, 0);
  // The merge adds only this project's entry and keeps every other key and project as it was.
  auto merged = *util::parse_json(stored());
  auto want = *util::parse_json(other);
  want["projects"][key()] = *util::parse_json(ALL3);
  EXPECT_EQ(merged, want);
  EXPECT_EQ(platform::list_dir(h_.home()).size(), 1u);  // no temporary file left beside it
}

TEST_F(LaunchProcess, UnusableStoresAreReportedAndLeftAlone) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"[1,2,3]", ".claude.json is not a JSON object"},
      {"{\"projects\":", ".claude.json is not valid JSON: "},
      {"{\"userID\":\"\xff\"}", "cannot read " + store() + ": the file is not UTF-8 text"},
  };
  // Each unusable store still lets claude start (exit 0). The warning begins with the reason and
  // ends by saying trust is not seeded, and the file's bytes are left untouched; text that is not
  // UTF-8 is reported as unreadable.
  for (const auto& [text, sentence] : rows) {
    ASSERT_TRUE(platform::write_file_atomic(store(), text));
    const auto r = launch({"--id", "tavo"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("claude-kiv launch: " + sentence, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(DASH + " the project's trust is not seeded\n"), std::string::npos);
    EXPECT_EQ(stored(), text);
  }
  // A store that cannot be read at all (here a folder) is never replaced.
  platform::remove_file(store());
  ASSERT_TRUE(platform::create_dirs(store()));
  const auto r = launch({"--id", "tavo"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err.rfind("claude-kiv launch: cannot read " + store() + ": ", 0), 0u) << r.err;
  EXPECT_TRUE(platform::is_dir(store()));
  // Three rows plus the folder case: claude ran on every one of the four launches.
  EXPECT_EQ(claude_calls().size(), 4u);
}

TEST_F(LaunchProcess, ConfigDirAndNoHome) {
  const std::string cfg = h_.root() + "/cfg";
  ASSERT_TRUE(platform::create_dirs(cfg));
  // With CLAUDE_CONFIG_DIR set, the store is seeded there instead of under home, and the variable
  // is passed on to claude.
  EXPECT_EQ(launch({"--id", "tavo"}, {{"CLAUDE_CONFIG_DIR", cfg}}).exit_code, 0);
  EXPECT_TRUE(platform::exists(cfg + "/.claude.json"));
  EXPECT_FALSE(platform::exists(store()));
  EXPECT_EQ(claude_calls().back()["env"]["CLAUDE_CONFIG_DIR"], cfg);

  // With no home at all claude still starts, and seeding is skipped with a one-line warning.
  const auto r = launch({"--id", "tavo"}, {{"HOME", ""}, {"USERPROFILE", ""}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "claude-kiv launch: neither $HOME nor %USERPROFILE% is set " + DASH +
                       " the project's trust is not seeded\n");
  EXPECT_EQ(claude_calls().size(), 2u);
}

TEST_F(LaunchProcess, AccountRoot) {
  // An account's root lives under the home folder, in the system's path style.
  const std::string root = native(".claude-kiv/accounts/work");
  // The account name is trimmed, so " work " names the same root. A missing root stops the launch
  // with exit 2 before claude runs or anything is created.
  const auto missing = launch({"--id", "tavo", "--account", " work "});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "claude-kiv launch: account root " + root +
                             " does not exist; run `claude-kiv alt init work` to make it\n");
  EXPECT_TRUE(claude_calls().empty());
  EXPECT_FALSE(platform::exists(root));

  // A root whose init stopped early lacks session folders: Claude Code would make them as the
  // account's own, outside the shared tree.
  ASSERT_TRUE(platform::create_dirs(root));
  ASSERT_TRUE(platform::create_dirs(root + "/projects"));
  ASSERT_TRUE(platform::create_dirs(root + "/file-history"));
  // projects and file-history alone are not enough, and the message lists the three folders still
  // needed.
  const auto half = launch({"--id", "tavo", "--account", "work"});
  EXPECT_EQ(half.exit_code, 2);
  EXPECT_EQ(half.err, "claude-kiv launch: account root " + root +
                          " lacks its session folders (todos, shell-snapshots, session-env); run "
                          "`claude-kiv alt init work` to finish it\n");
  EXPECT_TRUE(claude_calls().empty());
  EXPECT_FALSE(platform::exists(root + "/.claude.json"));

  for (const char* d : {"todos", "shell-snapshots", "session-env"}) {
    ASSERT_TRUE(platform::create_dirs(root + "/" + d));
  }
  // The account root overrides CLAUDE_CONFIG_DIR from the environment, and the store is seeded
  // inside that root, not under home.
  const auto r =
      launch({"--id", "tavo", "--account", "work"}, {{"CLAUDE_CONFIG_DIR", h_.root() + "/cfg"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto calls = claude_calls();
  // Only this launch reached claude; the two refused ones did not.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["env"]["CLAUDE_CONFIG_DIR"], root);
  EXPECT_EQ(calls[0]["argv"].get<Words>(),
            (Words{"-n", "tavo", "--remote-control", "tavo", "--dangerously-skip-permissions"}));
  EXPECT_TRUE(platform::exists(root + "/.claude.json"));
  EXPECT_FALSE(platform::exists(store()));
}

TEST_F(LaunchProcess, Refusals) {
  // Every refusal exits 2 with one error line and no output. Account names are limited to ASCII
  // letters, digits, '-', '_' and '.', and may not be a Windows device name or begin with '-'.
  const std::vector<std::pair<Words, std::string>> rows = {
      {{}, "missing --id"},
      {{"--cli", "ccs"}, "missing --id"},
      {{"--id", "x", "--nope"}, "unknown arg: --nope"},
      {{"--id"}, "--id expects a value"},
      {{"--id", "x", "--account", "../evil"},
       "invalid account name: \"../evil\" (allowed: ASCII letters, digits, '-', '_', '.')"},
      {{"--id", "x", "--account", "CON"}, "invalid account name: \"CON\" (a Windows device name)"},
      {{"--id", "x", "--account", "-rf"},
       "invalid account name: \"-rf\" (it begins with '-', which reads as an option)"},
      // Taken for no account, it would seed and run on the primary root.
      {{"--id", "x", "--account", ""}, "--account \"\" cannot be an account name: it is blank"},
      {{"--id", "-x"},
       "--id \"-x\" cannot be an endpoint id: it begins with '-', which reads as "
       "an option"},
      {{"--id", "t\xc2\x9b[1m"},
       "--id \"t\\u{9b}[1m\" cannot be an endpoint id: it holds a control character"},
      {{"--id", "t\xe2\x80\xaevo"},
       "--id \"t\\u{202e}vo\" cannot be an endpoint id: it holds a control character"},
      {{"--id", "t\xe2\x80\x8bvo"},
       "--id \"t\\u{200b}vo\" cannot be an endpoint id: it holds a control character"},
      {{"--id", "t\xc3"}, "--id \"t\xef\xbf\xbd\" cannot be an endpoint id: it is not valid UTF-8"},
      // An id is one word: a blank would stay in the remote-control name and the session's.
      {{"--id", "ta vo", "--node", "N1"},
       "--id \"ta vo\" cannot be an endpoint id: it holds white space"},
      {{"--id", "tavo\r"},
       "--id \"tavo\\r\" cannot be an endpoint id: it holds a control character"},
      {{"--id", ""}, "--id \"\" cannot be an endpoint id: it is empty"},
  };
  for (const auto& [args, sentence] : rows) {
    // Windows hands a program its arguments as UTF-16, so bytes that are not UTF-8 never reach
    // it: they arrive as U+FFFD, a character like any other.
    if (testing_support::exe_suffix() == ".exe" && sentence.ends_with("not valid UTF-8")) continue;
    const auto r = launch(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "claude-kiv launch: " + sentence + "\n");
    EXPECT_EQ(r.out, "");
  }
  // With an account, a home that is blank counts as unset and is an error rather than a warning,
  // since the account root lives under home.
  const auto r = launch({"--id", "x", "--account", "a"}, {{"HOME", " "}, {"USERPROFILE", ""}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "claude-kiv launch: neither $HOME nor %USERPROFILE% is set\n");
  // A CLI that cannot be found fails with a nonzero code and a message that names it.
  const auto nowhere = launch({"--id", "x", "--cli", "no-such-cli-xyz"});
  EXPECT_NE(nowhere.exit_code, 0);
  EXPECT_NE(nowhere.err.find("no-such-cli-xyz"), std::string::npos) << nowhere.err;
  EXPECT_TRUE(claude_calls().empty());
  // No refusal above, the unfound CLI included, wrote the store, so each of these checks comes
  // before seeding.
  EXPECT_FALSE(platform::exists(store()));
}

// A --cli that holds a folder names the program itself, not a name to look up on PATH; on
// Windows the extensions are tried when it has none.
TEST_F(LaunchProcess, ACliPathNamesTheProgramItself) {
  const char sep = platform::path_separator();
  const std::string stub = h_.root() + sep + "stub";
  ASSERT_TRUE(platform::create_dirs(stub));
  const std::string suffix = testing_support::exe_suffix();
  const std::string program = stub + sep + "my-claude";
  ASSERT_TRUE(platform::copy_file_new(testing_support::build_dir() + "/standin-bin/claude" + suffix,
                                      program + suffix));
  h_.script({{{"tool", "my-claude"}, {"exit", 7}}});
  // On Windows the path also works without its extension and with forward slashes.
  std::vector<std::string> forms = {program + suffix};
  if (platform::is_windows()) forms.insert(forms.end(), {program, h_.root() + "/stub/my-claude"});
  for (const auto& cli : forms) {
    const auto r = launch({"--id", "tavo", "--cli", cli});
    EXPECT_EQ(r.exit_code, 7) << cli << "\n" << r.err;
    const auto calls = h_.calls();
    ASSERT_FALSE(calls.empty());
    // The call is logged under the copy's name, my-claude, and never as claude.
    EXPECT_EQ(calls.back()["tool"], "my-claude") << cli;
  }
  EXPECT_TRUE(claude_calls().empty());

  // The store is removed so that its absence after the failed run shows the lookup came before
  // seeding.
  platform::remove_file(store());
  const std::string missing = stub + sep + "claude";
  // A path naming no file is refused with exit 2, and on Windows the message lists the extensions
  // tried.
  const auto r = launch({"--id", "tavo", "--cli", missing});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "claude-kiv launch: cannot find " + missing +
                       (platform::is_windows() ? ".exe, .cmd or .bat" : "") + "\n");
  EXPECT_FALSE(platform::exists(store()));
}

// A shim goes through cmd.exe, which expands % and ! even inside quotes: the refusal names the
// argument and the character, and the way round.
TEST_F(LaunchProcess, AnArgumentAShimWouldMangleIsRefusedByName) {
  if (!platform::is_windows()) GTEST_SKIP() << "cmd.exe shims are Windows'";
  const std::string stub = h_.root() + "\\stub";
  const std::string shim = stub + "\\claude.cmd";
  ASSERT_TRUE(platform::create_dirs(stub));
  ASSERT_TRUE(platform::write_file_atomic(shim, "@echo off\r\n"));
  // The folder's '%' enters the display name passed with -n, and that is the argument refused.
  const std::string folder = h_.root() + "\\100% done";
  ASSERT_TRUE(platform::create_dirs(folder));
  // Naming the .cmd file directly and naming it without an extension both reach the shim, and both
  // are refused the same way.
  for (const auto& cli : {shim, stub + "\\claude"}) {
    const auto r = launch({"--id", "tavo", "--node", "N1", "--cli", cli}, {}, folder);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "claude-kiv launch: cannot hand the argument \"tavo @ N1 (100% done/)\" to " +
                         shim +
                         " through cmd.exe: it holds '%', which cmd.exe reads as syntax; the "
                         "native claude.exe (Claude Code's own installer puts it in "
                         "~/.local/bin) starts without cmd.exe and takes any argument\n");
  }
}

TEST_F(LaunchProcess, ParallelLaunchesKeepEveryEntry) {
  ASSERT_TRUE(platform::write_file_atomic(store(), R"({"userID":"user-A"})"));
  // Eight launches from eight folders write the one store at once; each must keep the others'
  // entries and the existing userID.
  constexpr int N = 8;
  std::vector<std::string> folders;
  for (int i = 0; i < N; ++i) {
    folders.push_back(h_.root() + "/p" + std::to_string(i));
    ASSERT_TRUE(platform::create_dirs(folders.back()));
  }
  std::vector<std::thread> launches;
  std::vector<int> codes(N, -1);
  for (int i = 0; i < N; ++i) {
    // Each thread writes only its own slot of codes and only reads folders.
    launches.emplace_back([&, i] { codes[i] = launch({"--id", "t"}, {}, folders[i]).exit_code; });
  }
  for (auto& t : launches) t.join();
  for (int i = 0; i < N; ++i) EXPECT_EQ(codes[i], 0) << i;
  const auto merged = *util::parse_json(stored());
  EXPECT_EQ(merged["userID"], "user-A");
  for (const auto& f : folders) {
    EXPECT_EQ(merged["projects"][launch::project_key(f)], *util::parse_json(ALL3)) << f;
  }
  // Nothing but the store is left in the home folder after the concurrent writes.
  EXPECT_EQ(platform::list_dir(h_.home()).size(), 1u);
}

}  // namespace launch_launch_process_test
