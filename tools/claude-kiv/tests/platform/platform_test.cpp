#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#endif

#include "platform/file_lock.h"
#include "platform/os.h"
#include "support/harness.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "util/text.h"

namespace platform_platform_test {

using testing_support::ScopedEnv;

bool windows_build() { return testing_support::exe_suffix() == ".exe"; }

class Platform : public ::testing::Test {
 protected:
  testing_support::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

// Arguments reach the child exactly as given: no shell, no re-splitting, on both systems.
TEST_F(Platform, ArgumentVectorsSurviveTheTrip) {
  ScopedEnv env;
  env.set("PATH", testing_support::build_dir() + "/standin-bin");
  env.set("STANDIN_LOG", dir_ + "/log");
  env.set("STANDIN_SCRIPT", std::nullopt);
  const std::vector<std::string> args = {"plain",
                                         "",
                                         "two words",
                                         "quote\"inside",
                                         "trailing\\",
                                         "back\\\\\"slash",
                                         "a & b | c",
                                         "%PATH%",
                                         "$(id)",
                                         "tab\there",
                                         "caf\xc3\xa9 \xe2\x82\xac",
                                         "--flag=\"x y\"\\"};
  platform::ProcessSpec spec;
  spec.program = "kiv";
  spec.args = args;
  const auto r = platform::run_process(spec);
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.exit_code, 0);
  const auto log = util::parse_json(platform::read_file(dir_ + "/log").value_or(""));
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["argv"].get<std::vector<std::string>>(), args);
}

TEST_F(Platform, ExitStatusAndMissingPrograms) {
  ScopedEnv env;
  env.set("PATH", testing_support::build_dir() + "/standin-bin");
  env.set("STANDIN_LOG", std::nullopt);
  platform::write_file_atomic(dir_ + "/s.json",
                              R"({"rules":[{"args":["fail"],"stderr":"no","exit":7}]})");
  env.set("STANDIN_SCRIPT", dir_ + "/s.json");
  platform::ProcessSpec spec;
  spec.program = "kiv";
  spec.args = {"fail"};
  const auto r = platform::run_process(spec);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(r.err, "no");
  spec.program = "no-such-program";
  const auto missing = platform::run_process(spec);
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.start_error.empty());
}

// A detached start returns at once, and the child still gets its arguments as given.
TEST_F(Platform, ADetachedStartRunsOnItsOwnWithItsArguments) {
  ScopedEnv env;
  env.set("PATH", testing_support::build_dir() + "/standin-bin");
  env.set("STANDIN_LOG", dir_ + "/log");
  env.set("STANDIN_SCRIPT", std::nullopt);
  const std::vector<std::string> args = {"two words", "quote\"inside", "a & b | c", "$(id)"};
  std::string error;
  ASSERT_TRUE(platform::start_detached({.program = "kiv", .args = args}, error)) << error;
  const auto limit = platform::now_ms() + 60000;
  std::optional<util::Json> log;
  while (!(log = util::parse_json(platform::read_file(dir_ + "/log").value_or(""))) &&
         platform::now_ms() < limit) {
    platform::sleep_ms(50);
  }
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)["argv"].get<std::vector<std::string>>(), args);
  EXPECT_FALSE(platform::start_detached({.program = "no-such-program"}, error));
  EXPECT_FALSE(error.empty());
}

// A child that does not answer in time is ended and the run says so.
TEST_F(Platform, RunEndsAtItsDeadline) {
  ScopedEnv env;
  env.set("PATH", testing_support::build_dir() + "/standin-bin");
  env.set("STANDIN_LOG", std::nullopt);
  platform::write_file_atomic(dir_ + "/s.json", R"({"rules":[{"sleep_ms":120000}]})");
  env.set("STANDIN_SCRIPT", dir_ + "/s.json");
  platform::ProcessSpec spec;
  spec.program = "kiv";
  spec.stdin_text = "input";
  spec.timeout_ms = 300;
  const auto start = platform::now_ms();
  const auto r = platform::run_process(spec);
  // Far below the child's sleep, with room for a loaded machine.
  EXPECT_LT(platform::now_ms() - start, 60000u);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  platform::write_file_atomic(dir_ + "/s.json", R"({"rules":[{"stdout":"quick"}]})");
  spec.timeout_ms = 60000;
  const auto quick = platform::run_process(spec);
  EXPECT_FALSE(quick.timed_out);
  EXPECT_EQ(quick.out, "quick");
}

// A deadline or a wait further off than the clocks can count (a setting of billions of seconds)
// is as good as none: it neither ends the run at once nor overflows on the way.
TEST_F(Platform, DeadlinesPastTheClocksRangeSaturate) {
  ScopedEnv env;
  env.set("PATH", testing_support::build_dir() + "/standin-bin");
  env.set("STANDIN_LOG", std::nullopt);
  platform::write_file_atomic(dir_ + "/s.json", R"({"rules":[{"stdout":"quick\n"}]})");
  env.set("STANDIN_SCRIPT", dir_ + "/s.json");
  const std::uint64_t longest = platform::LONGEST_WAIT_MS;
  for (const std::uint64_t ms : {std::uint64_t{9300000000} * 1000, longest, longest + 1,
                                 std::uint64_t{1} << 63, UINT64_MAX}) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(platform::bounded_wait(ms).count(), static_cast<std::int64_t>(std::min(ms, longest)));
    EXPECT_GT(platform::steady_after(ms), std::chrono::steady_clock::now());
    for (const bool tree : {false, true}) {
      platform::ProcessSpec spec;
      spec.program = "kiv";
      spec.timeout_ms = ms;
      spec.end_tree = tree;
      const auto r = platform::run_process(spec);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.out, "quick\n");
    }
    auto lock = platform::lock_file_within(dir_ + "/free.lock", ms);
    EXPECT_EQ(lock.outcome, platform::LockOutcome::Held);
  }
}

// A daemon the child starts may inherit its output pipes: the run ends with the child anyway.
TEST_F(Platform, RunEndsWhenTheChildExitsThoughADescendantHoldsItsPipes) {
  platform::ProcessSpec spec;
  if (windows_build()) {
    spec.program = "cmd";
    spec.args = {"/c", "start /b ping -n 20 127.0.0.1 >nul & echo out& echo err 1>&2& exit 3"};
  } else {
    spec.program = "/bin/sh";
    spec.args = {"-c", "sleep 120 & echo out; echo err >&2; exit 3"};
  }
  const auto start = platform::now_ms();
  const auto r = platform::run_process(spec);
  // Far below the descendant's life, with room for a loaded machine.
  EXPECT_LT(platform::now_ms() - start, windows_build() ? 10000u : 60000u);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(util::trim(r.out), "out");
  EXPECT_EQ(util::trim(r.err), "err");
}

// A relative PATH entry (the current folder) is never searched, and on Windows a batch file
// is never taken for the program: cmd.exe would re-parse its arguments.
TEST_F(Platform, ProgramLookupTakesOnlyAbsoluteEntriesAndRealExecutables) {
  ScopedEnv env;
  const std::string exe = testing_support::exe_suffix();
  platform::create_dirs(dir_ + "/rel");
  platform::write_file_atomic(dir_ + "/rel/kiv" + exe, "x");
  platform::write_file_atomic(dir_ + "/kiv.cmd", "@echo pwned");
  platform::write_file_atomic(dir_ + "/kiv.bat", "@echo pwned");
  env.set("PATH", std::string("rel") + platform::path_list_separator() + dir_);
  const auto found = platform::find_program("kiv");
  if (windows_build()) {
    EXPECT_EQ(found, std::nullopt);
  }
  EXPECT_NE(found, std::optional<std::string>("rel/kiv" + exe));
}

TEST_F(Platform, FilesAndFolders) {
  const std::string nested = dir_ + "/a/b/c";
  ASSERT_TRUE(platform::create_dirs(nested));
  EXPECT_TRUE(platform::is_dir(nested));
  const std::string f = nested + "/f.txt";
  ASSERT_TRUE(platform::write_file_atomic(f, std::string("bin\r\n\x1a\0end", 10)));
  EXPECT_EQ(platform::read_file(f), std::string("bin\r\n\x1a\0end", 10));  // bytes untouched
  ASSERT_TRUE(platform::write_file_atomic(f, "replaced"));
  EXPECT_EQ(platform::read_file(f), "replaced");
  ASSERT_TRUE(platform::append_file(f, "+more"));
  EXPECT_EQ(platform::read_file(f), "replaced+more");
  EXPECT_EQ(platform::list_dir(nested), std::vector<std::string>{"f.txt"});  // no temporaries
  const std::string g = nested + "/g.txt";
  ASSERT_TRUE(platform::write_file_atomic(g, "g"));
  EXPECT_TRUE(platform::rename_replace(g, f));
  EXPECT_EQ(platform::read_file(f), "g");
  const auto tail = platform::read_file_from(f, 0);
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->length, 1u);
  EXPECT_TRUE(platform::truncate_file(f));
  EXPECT_EQ(platform::file_size(f), 0u);
  EXPECT_EQ(platform::read_file(dir_ + "/missing"), std::nullopt);
  EXPECT_EQ(platform::read_file(nested), std::nullopt);  // a folder is no file
  EXPECT_FALSE(platform::read_file_from(nested, 0).has_value());
  EXPECT_FALSE(platform::write_file_atomic(dir_ + "/no/such/folder/x", "x"));
}

// A small record is read whole up to its cap and no further: a longer file, a link (to a valid
// record or anything else), a folder and a FIFO are each told apart from a missing file, and none
// of them is read past the cap or waited on.
TEST_F(Platform, SmallRecordsAreReadWithinTheirCapAndNeverThroughALink) {
  using platform::SmallReadOutcome;
  const std::string at = dir_ + "/record";
  struct Row {
    std::string name;
    std::function<bool()> plant;  // false: this system cannot make it
    SmallReadOutcome outcome;
    std::string text;
  };
  const auto file = [&](const std::string& text) {
    return [&, text] { return static_cast<bool>(platform::write_file_atomic(at, text)); };
  };
  const auto link_to = [&](const std::string& target) {
    return [&, target] {
      // wine makes a Unix link that Windows calls see through, not a reparse point.
      if (windows_build()) return false;
      std::error_code failed;
      std::filesystem::create_symlink(target, at, failed);
      return !failed;
    };
  };
  platform::write_file_atomic(dir_ + "/valid", "sid-1");
  const std::vector<Row> rows = {
      {"missing", [] { return true; }, SmallReadOutcome::Missing, ""},
      {"empty", file(""), SmallReadOutcome::Read, ""},
      {"at the cap", file(std::string(8, 'a')), SmallReadOutcome::Read, std::string(8, 'a')},
      {"one byte past the cap", file(std::string(9, 'a')), SmallReadOutcome::TooLong, ""},
      {"far past the cap", file(std::string(1 << 20, 'a')), SmallReadOutcome::TooLong, ""},
      {"a link to a valid record", link_to(dir_ + "/valid"), SmallReadOutcome::Linked, ""},
      {"a dangling link", link_to(dir_ + "/nowhere"), SmallReadOutcome::Linked, ""},
      {"a folder", [&] { return static_cast<bool>(platform::create_dirs(at)); },
       SmallReadOutcome::Unreadable, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(at);
    if (!row.plant()) {
      EXPECT_TRUE(windows_build()) << "cannot plant it";
      continue;
    }
    const auto got = platform::read_small_file(at, 8);
    EXPECT_EQ(got.outcome, row.outcome);
    EXPECT_EQ(got.text, row.text);
  }
  if (!windows_build()) {
    std::filesystem::remove_all(at);
    platform::ProcessSpec mk;
    mk.program = "mkfifo";
    mk.args = {at};
    ASSERT_EQ(platform::run_process(mk).exit_code, 0);
    EXPECT_EQ(platform::read_small_file(at, 8).outcome, SmallReadOutcome::Unreadable);
  }
}

// Hook processes of one session overlap and append to the same trace log: no line may be lost.
TEST_F(Platform, ConcurrentAppendsAllLand) {
  const std::string f = dir_ + "/log";
  std::atomic<int> landed{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) landed += platform::append_file(f, "line\n") ? 1 : 0;
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(landed, 800);
  // wine places an append at the end it last saw, so two racing appends can overlap there.
  if (!windows_build()) {
    EXPECT_EQ(platform::read_file(f).value_or("").size(), 800u * 5u);
  }
}

TEST_F(Platform, ReadsSymbolicLinks) {
  if (windows_build()) GTEST_SKIP() << "wine has no directory junctions";
  platform::create_dirs(dir_ + "/target");
  platform::ProcessSpec ln;
  ln.program = "/bin/ln";
  ln.args = {"-s", dir_ + "/target", dir_ + "/link"};
  ASSERT_EQ(platform::run_process(ln).exit_code, 0);
  EXPECT_EQ(platform::read_link(dir_ + "/link"), dir_ + "/target");
  EXPECT_EQ(platform::read_link(dir_ + "/target"), std::nullopt);
}

// A cloned repository controls the folders some files are rewritten in: a link planted under
// the name a temporary once had (the path, ".tmp" and the process id) must not be followed, nor
// may a link in place of an appended file.
TEST_F(Platform, PlantedLinksAreNeverFollowed) {
  if (windows_build()) GTEST_SKIP() << "wine has no symbolic links";
  const std::string victim = dir_ + "/victim";
  platform::write_file_atomic(victim, "precious");
  const std::string target = dir_ + "/drop.txt";
  auto link = [&](const std::string& at) {
    platform::ProcessSpec ln;
    ln.program = "/bin/ln";
    ln.args = {"-s", victim, at};
    ASSERT_EQ(platform::run_process(ln).exit_code, 0);
  };
  link(target + ".tmp" + std::to_string(platform::self_pid()));
  EXPECT_TRUE(platform::write_file_atomic(target, "body"));
  EXPECT_EQ(platform::read_file(target), "body");
  EXPECT_EQ(platform::read_link(target), std::nullopt);
  EXPECT_EQ(platform::read_file(victim), "precious");

  link(dir_ + "/appended.log");
  EXPECT_FALSE(platform::append_file(dir_ + "/appended.log", "line\n"));
  EXPECT_EQ(platform::read_file(victim), "precious");
}

// A link chain ends at the file it names; a relative link is read from its own folder.
TEST_F(Platform, LinkTargetPathFollowsTheChain) {
  if (windows_build()) GTEST_SKIP() << "wine has no symbolic links";
  platform::create_dirs(dir_ + "/dotfiles");
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"dotfiles/store.json", dir_ + "/first"}, {dir_ + "/first", dir_ + "/second"}}) {
    platform::ProcessSpec ln;
    ln.program = "/bin/ln";
    ln.args = {"-s", from, to};
    ASSERT_EQ(platform::run_process(ln).exit_code, 0);
  }
  EXPECT_EQ(platform::link_target_path(dir_ + "/second"), dir_ + "/dotfiles/store.json");
  EXPECT_EQ(platform::link_target_path(dir_ + "/plain"), dir_ + "/plain");
}

// A root written with forward slashes alone on Windows ("C:/cfg") keeps them in every path built
// on it; any other root takes the system's own separator.
TEST(PlatformPaths, JoinWritesInTheFoldersOwnStyle) {
  struct Row {
    std::string dir, name, posix, windows;
  };
  const std::vector<Row> rows = {
      {"/h", "projects", "/h/projects", "/h/projects"},
      {"C:/cfg", "projects", "C:/cfg/projects", "C:/cfg/projects"},
      {"C:/cfg/", "a/b", "C:/cfg/a/b", "C:/cfg/a/b"},
      {"C:/cfg", "a\\b", "C:/cfg/a\\b", "C:/cfg/a/b"},
      {"C:\\cfg", "a/b", "C:\\cfg/a/b", "C:\\cfg\\a\\b"},
      {"C:\\Users\\u/cfg", "projects", "C:\\Users\\u/cfg/projects", "C:\\Users\\u/cfg\\projects"},
      {"C:", "projects", "C:/projects", "C:\\projects"},
      {"", "projects", "projects", "projects"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(platform::join_path(r.dir, r.name), windows_build() ? r.windows : r.posix)
        << r.dir << " + " << r.name;
  }
}

TEST(PlatformProcess, SnapshotHoldsThisProcess) {
  const auto rows = platform::process_snapshot();
  const auto me = std::find_if(rows.begin(), rows.end(), [](const platform::SnapshotRow& r) {
    return r.pid == platform::self_pid();
  });
  ASSERT_NE(me, rows.end());
  EXPECT_FALSE(me->exe_name.empty());
  EXPECT_EQ(platform::parent_pid(), me->parent_pid);
}

// A terminal is told to read key by key once its line discipline is off, as a full-screen program
// sets it; anything that is no terminal cannot tell.
TEST(Terminal, ReadsKeysOnceItsLineEditingIsOff) {
  const testing_support::TempDir dir;
  const std::string file = dir.path() + "/plain";
  ASSERT_TRUE(platform::write_file_atomic(file, "x"));
  EXPECT_EQ(platform::terminal_reads_keys(file), std::nullopt);
  EXPECT_EQ(platform::terminal_reads_keys(dir.path() + "/none"), std::nullopt);
#ifndef _WIN32
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  FILE* const held = ::fdopen(master, "r+");  // closes the master at the end
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string path = ::ptsname(master);
  EXPECT_EQ(platform::terminal_reads_keys(path), false);
  termios mode{};
  ASSERT_EQ(::tcgetattr(master, &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(master, TCSANOW, &mode), 0);
  EXPECT_EQ(platform::terminal_reads_keys(path), true);
  ::fclose(held);
  EXPECT_EQ(platform::terminal_reads_keys(path), std::nullopt);
#endif
}

}  // namespace platform_platform_test
