// `claude-kiv alt init` as the operator runs it, against a temporary home.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/junction.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "util/text.h"

namespace alt_alt_process_test {

using testing_support::ProcessHarness;

// The bytes each report line puts between a piece and its remark, kept once so every expected line
// is built alike.
const std::string DASH = "\xe2\x80\x94";
// The closing advice printed after an init that leaves the account not yet logged in. Expected
// outputs end with it, and runs with a FAIL do not print it.
const std::string NEXT =
    "\nNEXT (once, per account): launch an endpoint on this account's profile and log in at "
    "Claude Code's own prompt " +
    DASH +
    " the credentials land in this root, and every endpoint on this account then shares that one "
    "login.\n";
// The five session folders, in the order init makes them in the shared tree and links them into
// the account.
const char* SHARED[] = {"projects", "todos", "file-history", "shell-snapshots", "session-env"};

// Wine 8 makes no junctions; the runs that need them are checked where the system has them.
bool junctions_work() {
  // Tries to make one junction in a fresh temporary folder; the answer decides which tests run
  // here.
  testing_support::TempDir dir;
  platform::create_dirs(dir.path() + "/t");
  return static_cast<bool>(platform::make_junction(dir.path() + "/l", dir.path() + "/t"));
}

// A path under the home folder as the program shows it: in the system's own style.
std::string native(const ProcessHarness& h, std::string rel) {
  for (char& c : rel) {
    if (c == '/') c = platform::path_separator();
  }
  return h.home() + platform::path_separator() + rel;
}

class AltProcess : public ::testing::Test {
 protected:
  // The primary root lies outside the home and has skills and plugins but no agents or commands,
  // so reports carry two skip lines. Its store holds a userID, one trusted project with extra keys
  // and one untrusted project, and only the trusted one should reach the account.
  AltProcess() : primary_(h_.root() + "/primary"), root_(native(h_, ".claude-kiv/accounts/acct")) {
    platform::create_dirs(primary_ + "/skills");
    platform::create_dirs(primary_ + "/plugins");
    platform::write_file_atomic(primary_ + "/settings.json", "{\"a\":1}");
    platform::write_file_atomic(
        primary_ + "/.claude.json",
        R"({"userID":"user-A","projects":{"/p/one":{"hasTrustDialogAccepted":true,"history":[1]},"/p/two":{}}})");
  }
  // CLAUDE_CONFIG_DIR names the fixture's primary root. The default name matches root_.
  testing_support::RunResult init(const std::string& name = "acct") {
    return h_.run({"alt", "init", name}, "", {{"CLAUDE_CONFIG_DIR", primary_}});
  }
  // The three header lines init prints before any piece.
  std::string head() const {
    return "account root : " + root_ + "\nshared tree  : " + native(h_, ".claude-kiv/shared") +
           "\nprimary root : " + primary_ + "\n";
  }
  // The full report for a run on which every piece is made (word "made") or found (word "have").
  // settings fills in the settings line, which reads differently on the first copy and on later
  // runs.
  std::string report(const std::string& word, const std::string& settings) const {
    std::string out = head();
    for (const char* d : SHARED) out += word + "  shared/" + d + "\n";
    out += word + "  accounts/acct\n";
    for (const char* d : SHARED) {
      out += word + "  accounts/acct/" + d + " -> shared/" + d + " (junction)\n";
    }
    out += word + "  accounts/acct/skills -> primary/skills (junction)\n";
    out += "skip  primary root has no agents/ " + DASH + " nothing to junction\n";
    out += "skip  primary root has no commands/ " + DASH + " nothing to junction\n";
    out += word + "  accounts/acct/plugins -> primary/plugins (junction)\n";
    out += word + "  " + settings + "\n";
    out += "made  trust seeded into .claude.json (real file " + DASH + " never a link)\n";
    return out;
  }

  ProcessHarness h_;
  std::string primary_;
  std::string root_;
};

TEST_F(AltProcess, FreshRunThenRerun) {
  if (!junctions_work()) GTEST_SKIP() << "no junctions on this system";
  // On the first run every piece is made, the report ends with NEXT, and stderr stays empty.
  const auto first = init();
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, report("made", "settings.json (COPY of the primary root's " + DASH +
                                          " edits do not propagate)") +
                           NEXT);
  EXPECT_EQ(first.err, "");
  for (const char* d : SHARED) EXPECT_TRUE(platform::is_junction(root_ + "/" + d)) << d;
  EXPECT_TRUE(platform::is_junction(root_ + "/skills"));
  // Nothing is linked for a folder the primary root lacks.
  EXPECT_FALSE(platform::exists(root_ + "/agents"));
  // settings.json is a plain copy, not a link, so later edits on either side stay apart.
  EXPECT_EQ(platform::read_file(root_ + "/settings.json"), "{\"a\":1}");
  EXPECT_FALSE(platform::is_junction(root_ + "/settings.json"));
  // The seeded store keeps only the trusted project, cut down to its trust flag; the untrusted
  // project, the history and the userID are left out.
  EXPECT_EQ(util::dump_compact(*util::parse_json(*platform::read_file(root_ + "/.claude.json"))),
            R"({"projects":{"/p/one":{"hasTrustDialogAccepted":true}}})");

  // A session written under the account lands in the shared tree.
  ASSERT_TRUE(platform::write_file_atomic(root_ + "/projects/s.jsonl", "{}"));
  EXPECT_TRUE(platform::exists(h_.path(".claude-kiv/shared/projects/s.jsonl")));

  // A second run changes nothing and reports each piece as already there.
  const auto second = init();
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out,
            report("have", "settings.json (copy " + DASH + " edits do not propagate)") + NEXT);

  // A credentials file in the root counts as logged in, so the closing advice changes to the
  // launch hint.
  ASSERT_TRUE(platform::write_file_atomic(root_ + "/.credentials.json", "{}"));
  const auto logged_in = init();
  EXPECT_TRUE(util::ends_with(
      logged_in.out,
      "\nThis root is already logged in. Launch it with the matching adapter profile.\n"))
      << logged_in.out;
}

TEST_F(AltProcess, RealFoldersInTheWayAreLeftAlone) {
  // No junction is needed here, so this runs everywhere.
  for (const char* d : SHARED) ASSERT_TRUE(platform::create_dirs(root_ + "/" + d));
  ASSERT_TRUE(platform::write_file_atomic(root_ + "/todos/mine.json", "[]"));
  ASSERT_TRUE(platform::create_dirs(root_ + "/skills"));
  ASSERT_TRUE(platform::create_dirs(root_ + "/plugins"));
  ASSERT_TRUE(platform::write_file_atomic(root_ + "/settings.json", "{\"own\":true}"));
  ASSERT_TRUE(platform::write_file_atomic(
      root_ + "/.claude.json",
      R"({"userID":"user-B","projects":{"/p/kept":{"hasTrustDialogAccepted":true},"/p/one":{"exampleFiles":["x"]}}})"));
  // Init runs over real folders, a settings file and a store the account already has.
  const auto r = init();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want = head();
  for (const char* d : SHARED) want += "made  shared/" + std::string(d) + "\n";
  want += "have  accounts/acct\n";
  // Each real session folder gets a warning instead of a junction, and its content stays (checked
  // below).
  for (const char* d : SHARED) {
    want += "warn  accounts/acct/" + std::string(d) +
            " is a REAL directory, not a junction into the shared tree " + DASH +
            " sessions under this account will not share continuity there. Move it aside and "
            "re-run init to link it.\n";
  }
  want += "warn  accounts/acct/skills exists and is not a junction " + DASH + " left as is\n";
  want += "skip  primary root has no agents/ " + DASH + " nothing to junction\n";
  want += "skip  primary root has no commands/ " + DASH + " nothing to junction\n";
  want += "warn  accounts/acct/plugins exists and is not a junction " + DASH + " left as is\n";
  // An existing settings.json is reported as already there and keeps its own content.
  want += "have  settings.json (copy " + DASH + " edits do not propagate)\n";
  want += "made  trust seeded into .claude.json (real file " + DASH + " never a link)\n";
  EXPECT_EQ(r.out, want + NEXT);
  EXPECT_EQ(platform::read_file(root_ + "/todos/mine.json"), "[]");
  EXPECT_FALSE(platform::is_junction(root_ + "/todos"));
  EXPECT_EQ(platform::read_file(root_ + "/settings.json"), "{\"own\":true}");
  // Trust is merged in: /p/kept stays, /p/one keeps exampleFiles and gains the flag, and the
  // account's userID is untouched. The primary's history does not come over.
  EXPECT_EQ(
      util::dump_compact(*util::parse_json(*platform::read_file(root_ + "/.claude.json"))),
      R"({"projects":{"/p/kept":{"hasTrustDialogAccepted":true},"/p/one":{"exampleFiles":["x"],"hasTrustDialogAccepted":true}},"userID":"user-B"})");
}

// A primary account Claude Code never ran on has no store: nothing to carry over, no failure.
TEST_F(AltProcess, DefaultPrimaryStoreLiesBesideTheClaudeFolder) {
  // The session folders already exist, so the run can succeed without making a junction.
  for (const char* d : SHARED) ASSERT_TRUE(platform::create_dirs(root_ + "/" + d));
  // Run without CLAUDE_CONFIG_DIR: the primary root is .claude in the home, and its store is
  // .claude.json beside that folder.
  const auto missing = h_.run({"alt", "init", "acct"});
  EXPECT_EQ(missing.exit_code, 0);
  EXPECT_EQ(missing.err, "");
  EXPECT_NE(missing.out.find("primary root : " + native(h_, ".claude") + "\n"), std::string::npos);
  EXPECT_NE(missing.out.find("skip  primary root has no settings.json\n"), std::string::npos);
  EXPECT_TRUE(util::ends_with(missing.out, "\nskip  primary store " + native(h_, ".claude.json") +
                                               " does not exist " + DASH +
                                               " no project trust to carry over\n" + NEXT))
      << missing.out;
  // With no primary store, no account store is made.
  EXPECT_FALSE(platform::exists(root_ + "/.claude.json"));

  // Once the primary store appears, a rerun seeds its trust into the account.
  ASSERT_TRUE(platform::write_file_atomic(
      h_.path(".claude.json"), R"({"projects":{"/p/home":{"hasTrustDialogAccepted":true}}})"));
  const auto seeded = h_.run({"alt", "init", "acct"});
  EXPECT_EQ(seeded.exit_code, 0) << seeded.err;
  EXPECT_EQ(util::dump_compact(*util::parse_json(*platform::read_file(root_ + "/.claude.json"))),
            R"({"projects":{"/p/home":{"hasTrustDialogAccepted":true}}})");
}

TEST_F(AltProcess, LinkedAccountStoreIsLeftAlone) {
  if (!junctions_work()) GTEST_SKIP() << "no junctions on this system";
  for (const char* d : {"projects", "todos", "file-history", "shell-snapshots", "session-env",
                        "skills", "plugins"}) {
    ASSERT_TRUE(platform::create_dirs(root_ + "/" + d));
  }
  const std::string primary_store = *platform::read_file(primary_ + "/.claude.json");
  // The account's store is made a junction to the primary store before init runs.
  ASSERT_TRUE(platform::make_junction(root_ + "/.claude.json", primary_ + "/.claude.json"));
  const auto r = init();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(util::ends_with(
      r.out, "warn  accounts/acct/.claude.json is a link, not the account's own file " + DASH +
                 " left as is. Move it aside and re-run init to seed trust into a real file.\n" +
                 NEXT))
      << r.out;
  // Nothing is seeded through the link, so the primary store keeps its exact bytes.
  EXPECT_EQ(r.out.find("trust seeded"), std::string::npos) << r.out;
  EXPECT_TRUE(platform::is_junction(root_ + "/.claude.json"));
  EXPECT_EQ(platform::read_file(primary_ + "/.claude.json"), primary_store);
}

TEST_F(AltProcess, UnreadableStoresEndInitAndStayUnchanged) {
  for (const char* d : {"projects", "todos", "file-history", "shell-snapshots", "session-env",
                        "skills", "plugins"}) {
    ASSERT_TRUE(platform::create_dirs(root_ + "/" + d));
  }
  const std::string bytes = "{\"userID\":\"\xfe\"}";
  // The account store holds a byte that is not UTF-8, so it cannot be read as text.
  ASSERT_TRUE(platform::write_file_atomic(root_ + "/.claude.json", bytes));
  // Each failure is said once, in its FAIL line; the session folders are there, so launch
  // takes the account meanwhile.
  const std::string incomplete =
      "\n\nINCOMPLETE: 1 piece(s) could not be made (FAIL above): trust seeded into .claude.json. "
      "Remove the cause and run `claude-kiv alt init acct` again. Launch takes this account "
      "meanwhile: its session folders are all there.\n";
  const auto r = init();
  // Exit 1 with everything on stdout: the reason is told once, in the FAIL line, and the
  // INCOMPLETE summary repeats only the piece's name.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(util::ends_with(r.out, "\nFAIL  trust seeded into .claude.json " + DASH +
                                         " cannot read " + root_ + platform::path_separator() +
                                         ".claude.json: the file is not UTF-8 text" + incomplete))
      << r.out;
  // The unreadable store is left byte for byte.
  EXPECT_EQ(platform::read_file(root_ + "/.claude.json"), bytes);

  // Valid JSON that is not an object is refused the same way and also left as it was.
  ASSERT_TRUE(platform::write_file_atomic(root_ + "/.claude.json", "[]"));
  const auto array = init();
  EXPECT_EQ(array.err, "");
  EXPECT_TRUE(util::ends_with(array.out, "\nFAIL  trust seeded into .claude.json " + DASH +
                                             " account root .claude.json is not a JSON object" +
                                             incomplete))
      << array.out;
  EXPECT_EQ(platform::read_file(root_ + "/.claude.json"), "[]");
}

// A piece init cannot make is reported in its place, and every piece after it is still made or
// reported: here a file stands where the accounts folder belongs.
TEST_F(AltProcess, APieceThatCannotBeMadeStopsNothingAfterIt) {
  // A file where the accounts folder belongs makes the account root impossible to create.
  testing_support::put_file(h_.path(".claude-kiv/accounts"), "a file in the way");
  const auto r = init();
  EXPECT_EQ(r.exit_code, 1);
  const std::string out = r.out;
  std::string want = head();
  for (const char* d : SHARED) want += "made  shared/" + std::string(d) + "\n";
  // The root's FAIL line is matched only up to the system's reason, which varies.
  want += "FAIL  accounts/acct " + DASH + " cannot create " + root_ + ": ";
  EXPECT_TRUE(util::starts_with(out, want)) << out;
  std::vector<std::string> pieces;
  for (const char* d : SHARED) {
    pieces.push_back("accounts/acct/" + std::string(d) + " -> shared/" + d + " (junction)");
  }
  pieces.push_back("accounts/acct/skills -> primary/skills (junction)");
  pieces.push_back("accounts/acct/plugins -> primary/plugins (junction)");
  pieces.push_back("settings.json");
  pieces.push_back("trust seeded into .claude.json");
  // Every piece under the missing root fails in turn, and each one is still reported.
  for (const auto& piece : pieces) {
    EXPECT_NE(out.find("\nFAIL  " + piece + " " + DASH + " "), std::string::npos) << piece;
  }
  EXPECT_NE(out.find("skip  primary root has no agents/"), std::string::npos) << out;
  // Ten failures: the root, five session junctions, skills, plugins, settings.json and trust. The
  // summary says launch refuses the account because it has no root.
  EXPECT_TRUE(util::ends_with(
      out, "\nINCOMPLETE: 10 piece(s) could not be made (FAIL above): accounts/acct; " +
               util::join(pieces, "; ") +
               ". Remove the cause and run `claude-kiv alt init acct` again. Until then launch "
               "refuses this account: it has no root.\n"))
      << out;
  EXPECT_EQ(r.err, "");
}

// Where the system makes no junctions (wine), init still makes the rest and says which junctions
// are missing, and launch refuses the half-made account until they are there.
TEST_F(AltProcess, WithoutJunctionsTheRestIsMadeAndLaunchRefusesTheAccount) {
  // Runs only where making a junction fails, the case the other junction tests skip.
  if (junctions_work()) GTEST_SKIP() << "this system makes junctions";
  const auto r = init();
  EXPECT_EQ(r.exit_code, 1);
  for (const char* d : SHARED) {
    EXPECT_NE(r.out.find("made  shared/" + std::string(d) + "\n"), std::string::npos) << d;
    EXPECT_NE(r.out.find("FAIL  accounts/acct/" + std::string(d) + " -> shared/" + d),
              std::string::npos)
        << d;
  }
  // The root, the settings copy and the trust seed are still made.
  EXPECT_NE(r.out.find("made  accounts/acct\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("made  settings.json (COPY"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("made  trust seeded into .claude.json"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
  // The summary names all five session folders the account lacks.
  EXPECT_NE(r.out.find("Until then launch refuses this account: it lacks its session folders "
                       "(projects, todos, file-history, shell-snapshots, session-env).\n"),
            std::string::npos)
      << r.out;

  // launch refuses the half-made account with exit 2, naming the missing folders and the init
  // command that finishes it.
  const auto launched = h_.run({"launch", "--id", "tavo", "--account", "acct"});
  EXPECT_EQ(launched.exit_code, 2);
  EXPECT_EQ(launched.err, "claude-kiv launch: account root " + root_ +
                              " lacks its session folders (projects, todos, file-history, "
                              "shell-snapshots, session-env); run `claude-kiv alt init acct` to "
                              "finish it\n");
}

// A file where a session folder belongs would make launch refuse the account while init says
// all is well: it is a failure that names the file to move away.
TEST_F(AltProcess, AFileWhereASessionFolderBelongsFails) {
  // Every other piece stands already, so this runs where no junction can be made too.
  for (const char* d : SHARED) ASSERT_TRUE(platform::create_dirs(root_ + "/" + d));
  for (const char* d : {"skills", "plugins"}) ASSERT_TRUE(platform::create_dirs(root_ + "/" + d));
  // projects is replaced by a plain file.
  ASSERT_TRUE(platform::remove_tree(root_ + "/projects"));
  testing_support::put_file(root_ + "/projects", "not a folder");
  const auto r = init();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  const std::string file = root_ + platform::path_separator() + "projects";
  // The file gets a FAIL naming its full native path, not the REAL directory warning.
  EXPECT_NE(r.out.find("\nFAIL  accounts/acct/projects -> shared/projects (junction) " + DASH +
                       " " + file +
                       " is a file where the session folder belongs; move it away so that init "
                       "can link the folder there\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("accounts/acct/projects is a REAL directory"), std::string::npos) << r.out;
  EXPECT_TRUE(util::ends_with(
      r.out,
      "\n\nINCOMPLETE: 1 piece(s) could not be made (FAIL above): accounts/acct/projects "
      "-> shared/projects (junction). Remove the cause and run `claude-kiv alt init acct` "
      "again. Until then launch refuses this account: it lacks its session folders "
      "(projects).\n"))
      << r.out;
  // No NEXT advice is given while anything failed.
  EXPECT_EQ(r.out.find("NEXT"), std::string::npos);
  // Init leaves the file in place.
  EXPECT_EQ(platform::read_file(root_ + "/projects"), "not a folder");
  // launch refuses the account too, as init's summary said it would.
  EXPECT_EQ(h_.run({"launch", "--id", "tavo", "--account", "acct"}).exit_code, 2);
}

TEST_F(AltProcess, BadNamesNoHomeAndUsage) {
  const std::string allowed = " (allowed: ASCII letters, digits, '-', '_', '.')\n";
  // Each bad name is paired with the sentence init prints for it. Control and hidden characters
  // show in the brace form, so the terminal never receives them raw.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"", "account name is empty\n"},
      {"..", "invalid account name: \"..\"\n"},
      {"a/b", "invalid account name: \"a/b\"" + allowed},
      {"caf\xc3\xa9", "invalid account name: \"caf\xc3\xa9\"" + allowed},
      {"nul", "invalid account name: \"nul\" (a Windows device name)\n"},
      // Names that read as options, which a script or a person may pass by mistake.
      {"--help",
       "invalid account name: \"--help\" (it begins with '-', which reads as an option)\n"},
      {"-rf", "invalid account name: \"-rf\" (it begins with '-', which reads as an option)\n"},
      {std::string(300, 'a'),
       "invalid account name: \"" + std::string(300, 'a') + "\" (longer than 64 characters)\n"},
      // A terminal would act on the escape sequence: the name is shown escaped.
      {"a\x1b]0;pwned\x07", "invalid account name: \"a\\u{1b}]0;pwned\\u{7}\"" + allowed},
      {"a\xe2\x80\xaez", "invalid account name: \"a\\u{202e}z\"" + allowed},
  };
  // Bad arguments: the status launch gives the same name.
  for (const auto& [name, sentence] : names) {
    // A bad name exits 2 with nothing on stdout and the sentence after the command prefix on
    // stderr.
    const auto r = init(name);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "claude-kiv alt: " + sentence);
  }
  // An empty HOME and a blank USERPROFILE both count as unset; that is exit 1, not a usage error.
  const auto homeless = h_.run({"alt", "init", "acct"}, "", {{"HOME", ""}, {"USERPROFILE", " "}});
  EXPECT_EQ(homeless.exit_code, 1);
  EXPECT_EQ(homeless.err, "claude-kiv alt: neither $HOME nor %USERPROFILE% is set\n");
  // A missing or unknown subcommand and a missing or extra name all get the one usage line and
  // exit 2.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"alt"},
                                               {"alt", "init"},
                                               {"alt", "make", "x"},
                                               {"alt", "init", "a", "b"}}) {
    const auto r = h_.run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "usage: claude-kiv alt init <name>\n");
  }
  // None of these runs creates the store folder in the home.
  EXPECT_FALSE(platform::exists(h_.path(".claude-kiv")));
}

}  // namespace alt_alt_process_test
