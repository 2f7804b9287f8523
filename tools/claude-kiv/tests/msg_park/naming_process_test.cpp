// The naming record beside the park files, through real translates: a link or a FIFO planted in
// its place, and a translate that keeps it through its parks while another one parks too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "platform/shared_record.h"
#include "support/harness.h"
#include "support/park_faults.h"
#include "translate/event_lines.h"
#include "util/text.h"

namespace msg_park_naming_process_test {

using testing_support::ProcessHarness;
using Env = ProcessHarness::Env;

const std::string UNUSABLE = "msg park naming record ";

std::string frame(const std::string& body) {
  return "<EVENT type=\"msg\" from=\"brenn\">" + body + "</EVENT>";
}

std::string stub() { return translate_test::typed("<msg from=\"brenn\"/>"); }

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The park files' contents, in name order.
std::vector<std::string> parked(const std::string& dir) {
  std::vector<std::string> bodies;
  for (const auto& name : msg_park::park_files_in_order(platform::list_dir(dir))) {
    bodies.push_back(platform::read_file(dir + "/" + name).value_or("<unreadable>"));
  }
  return bodies;
}

bool run_tool(const std::vector<std::string>& argv) {
  platform::ProcessSpec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  return platform::run_process(spec).exit_code == 0;
}

// Something planted where the naming record lies is never written through: the target keeps
// its bytes (or is never made), translate is never stopped by it, and the parks still arrive in
// order, named by the clock after the translate's own, which it says once.
TEST(ParkNaming, APlantedRecordIsRefusedAndParkingGoesOn) {
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "POSIX links and FIFOs";
  struct Row {
    std::string what;
    std::vector<std::string> plant;  // run with the record's path appended
    bool target_exists;
  };
  const std::string target_text(36893, 'k');
  const std::vector<Row> rows = {
      {"link to a file", {"ln", "-s", "TARGET"}, true},
      {"link to nothing", {"ln", "-s", "TARGET"}, false},
      {"FIFO", {"mkfifo"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ProcessHarness h;
    const std::string dir = msg_park::park_folder(h.home(), "tavo");
    ASSERT_TRUE(platform::create_dirs(dir));
    const std::string target = h.path("victim");
    if (row.target_exists) testing_support::put_file(target, target_text);
    auto plant = row.plant;
    std::replace(plant.begin(), plant.end(), std::string("TARGET"), target);
    plant.push_back(dir + "/" + std::string(msg_park::NAMING_RECORD_NAME));
    ASSERT_TRUE(run_tool(plant));

    // The clock steps back after each park where it can be made to: the order holds anyway.
    platform::Child t(h.spec({"translate", "--id", "tavo"}, "",
                             testing_support::park_faults_env("clockstep").value_or(Env{})));
    ASSERT_TRUE(t.started());
    for (const std::string body : {"one", "two", "three"}) {
      ASSERT_TRUE(t.write(translate_test::event_line(frame(body)) + "\n"));
      std::string line;
      ASSERT_TRUE(t.read_line(line, 30000));
      EXPECT_EQ(line, stub());
    }
    std::string out, err;
    EXPECT_EQ(t.finish(out, err), 0);
    EXPECT_EQ(parked(dir), (std::vector<std::string>{frame("one"), frame("two"), frame("three")}));
    if (row.target_exists) {
      const auto kept = platform::read_file(target).value_or("");
      EXPECT_TRUE(kept == target_text) << "the target now holds " << kept.size() << " bytes";
    } else {
      EXPECT_FALSE(platform::exists(target));
    }
    EXPECT_EQ(count(err, UNUSABLE), 1u) << err;
  }
}

// A translate that keeps the record through a burst of parks lets go when another translate
// wishes for it, even while it is stuck writing answers nobody reads yet, and when it falls
// idle: the other parks without waiting out the record's lock and without naming by the clock.
TEST(ParkNaming, AKeptRecordNeverHoldsUpAnotherTranslate) {
  ProcessHarness h;
  const std::string dir = msg_park::park_folder(h.home(), "tavo");
  platform::Child busy(h.spec({"translate", "--id", "tavo"}));
  ASSERT_TRUE(busy.started());
  // More answers than a pipe holds: the busy translate ends up blocked writing them, and this
  // write waits for it, so it runs beside the other translates.
  constexpr int BURST = 3000;
  std::string lines;
  for (int i = 0; i < BURST; ++i) {
    lines += translate_test::event_line(frame(std::string("b").append(std::to_string(i)))) + "\n";
  }
  bool burst_written = false;
  std::thread writer([&] { burst_written = busy.write(lines); });

  for (int round = 0; round < 3; ++round) {
    platform::Child other(h.spec({"translate", "--id", "tavo"}));
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.write(
        translate_test::event_line(frame(std::string("o").append(std::to_string(round)))) + "\n"));
    std::string line;
    ASSERT_TRUE(other.read_line(line, 30000));
    EXPECT_EQ(line, stub());
    std::string out, err;
    EXPECT_EQ(other.finish(out, err), 0);
    EXPECT_EQ(count(err, UNUSABLE), 0u) << err;
  }

  std::string line;
  int answered = 0;
  while (answered < BURST && busy.read_line(line, 60000) && line == stub()) ++answered;
  writer.join();
  ASSERT_TRUE(burst_written);
  ASSERT_EQ(answered, BURST) << line;
  // Idle now, yet still running: one more translate parks at once.
  platform::Child late(h.spec({"translate", "--id", "tavo"}));
  ASSERT_TRUE(late.write(translate_test::event_line(frame("late")) + "\n"));
  ASSERT_TRUE(late.read_line(line, 30000));
  std::string out, err;
  EXPECT_EQ(late.finish(out, err), 0);
  EXPECT_EQ(count(err, UNUSABLE), 0u) << err;
  EXPECT_EQ(busy.finish(out, err), 0);
  EXPECT_EQ(count(err, UNUSABLE), 0u) << err;

  const auto all = parked(dir);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(BURST + 4));
  // The late one came after everything else.
  EXPECT_EQ(all.back(), frame("late"));
  // The burst kept its own order.
  std::vector<std::string> burst;
  const std::string burst_start = frame("b").substr(0, frame("b").find("</EVENT>"));
  for (const auto& body : all) {
    if (util::starts_with(body, burst_start)) burst.push_back(body);
  }
  ASSERT_EQ(burst.size(), static_cast<std::size_t>(BURST));
  for (int i = 0; i < BURST; ++i)
    EXPECT_EQ(burst[i], frame(std::string("b").append(std::to_string(i)))) << i;
}

// The one child of this process that runs the program.
std::optional<std::uint32_t> only_child() {
  std::optional<std::uint32_t> found;
  for (const auto& row : platform::process_snapshot()) {
    if (row.parent_pid != platform::self_pid() || !util::starts_with(row.exe_name, "claude-kiv")) {
      continue;
    }
    if (found) return std::nullopt;
    found = row.pid;
  }
  return found;
}

bool send_signal(std::uint32_t pid, const std::string& signal) {
  return run_tool({"kill", "-" + signal, std::to_string(pid)});
}

// Whether every thread of the process has stopped, as a stop signal leaves them in the end.
bool all_stopped(std::uint32_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const auto threads = platform::list_dir(tasks);
  if (threads.empty()) return false;
  for (const auto& t : threads) {
    const std::string stat = platform::read_file(tasks + "/" + t + "/stat").value_or("");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size() || stat[name_end + 2] != 'T') {
      return false;
    }
  }
  return true;
}

// Whether another process holds the folder's naming record (taken and let go at once if not).
bool record_held(const std::string& dir) {
  platform::SharedRecord record(dir + "/" + std::string(msg_park::NAMING_RECORD_NAME));
  const auto outcome = record.try_lock();
  if (outcome == platform::LockOutcome::Held) record.unlock();
  return outcome == platform::LockOutcome::Busy;
}

// A folder whose naming record a translate holds, stopped: the parks of one sender, kept in the
// order they were sent.
struct HeldRecord {
  ProcessHarness h;
  std::string dir = msg_park::park_folder(h.home(), "tavo");
  std::vector<std::string> sent;
  platform::Child holder{h.spec({"translate", "--id", "tavo"})};
  std::optional<std::uint32_t> pid;

  // Parks one message through the translate `t`.
  bool park(platform::Child& t, const std::string& body) {
    sent.push_back(frame(body));
    std::string line;
    return t.write(translate_test::event_line(frame(body)) + "\n") && t.read_line(line, 60000) &&
           line == stub();
  }
  // Has the holder park (bodies "a0", "a1", ...) until, stopped right after a park, it still holds
  // the record. It keeps the record a moment after each park: stopped then, it keeps it for good.
  bool stop_holding() {
    pid = holder.started() ? only_child() : std::nullopt;
    if (!pid) return false;
    for (int i = 0; i < 100; ++i) {
      if (!park(holder, "a" + std::to_string(i)) || !send_signal(*pid, "STOP")) return false;
      // A thread still running a moment after the signal may yet let go of the record.
      for (const auto until = platform::now_ms() + 30000;
           !all_stopped(*pid) && platform::now_ms() < until;) {
        platform::sleep_ms(1);
      }
      if (!all_stopped(*pid)) return false;
      if (record_held(dir)) return true;
      if (!send_signal(*pid, "CONT")) return false;
    }
    return false;
  }
};

// A translate stopped while it holds the naming record costs another translate the wait once,
// not at every message, which it tells as a held record. That one's parks, named by the clock
// while the clock steps back after each, keep its order; once the holder goes on, its own next
// park and the next translate's (its clock an hour behind) sort after them all.
TEST(ParkNaming, AStoppedHolderCostsOneWaitAndNoParkSortsBeforeAnEarlierOne) {
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "POSIX signals";
  const auto stepping = testing_support::park_faults_env("clockstep");
  const auto behind = testing_support::park_faults_env("clockback");
  if (!stepping || !behind) GTEST_SKIP() << "needs a dynamically linked program";
  HeldRecord w;
  ASSERT_TRUE(w.stop_holding());

  platform::Child writer(w.h.spec({"translate", "--id", "tavo"}, "", *stepping));
  ASSERT_TRUE(writer.started());
  const std::uint64_t start = platform::now_ms();
  EXPECT_TRUE(w.park(writer, "b0"));
  const std::uint64_t waited = platform::now_ms();
  for (int i = 1; i < 4; ++i) EXPECT_TRUE(w.park(writer, "b" + std::to_string(i)));
  const std::uint64_t rest = platform::now_ms() - waited;
  EXPECT_GE(waited - start, 1000u);
  // Three more waits would take 6 s.
  EXPECT_LT(rest, 3000u);

  ASSERT_TRUE(send_signal(*w.pid, "CONT"));
  EXPECT_TRUE(w.park(w.holder, "a-after"));
  platform::Child late(w.h.spec({"translate", "--id", "tavo"}, "", *behind));
  EXPECT_TRUE(w.park(late, "c"));

  std::string out, err;
  EXPECT_EQ(writer.finish(out, err), 0);
  EXPECT_EQ(count(err, "is held by another translate that did not let go of it within 2000ms"), 1u)
      << err;
  EXPECT_EQ(count(err, UNUSABLE), 1u) << err;
  for (platform::Child* t : {&w.holder, &late}) {
    EXPECT_EQ(t->finish(out, err), 0);
    EXPECT_EQ(count(err, UNUSABLE), 0u) << err;
  }
  EXPECT_EQ(parked(w.dir), w.sent);
}

// With the naming record held by a stopped translate, translates that follow one another, the
// second with its clock an hour behind, park one sender's messages in the order they came: a
// park named by the clock comes after the folder's newest park.
TEST(ParkNaming, TranslatesThatFollowOneAnotherWithoutTheRecordKeepTheOrder) {
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "POSIX signals";
  const auto behind = testing_support::park_faults_env("clockback");
  if (!behind) GTEST_SKIP() << "needs a dynamically linked program";
  HeldRecord w;
  ASSERT_TRUE(w.stop_holding());
  std::string out, err;
  for (const auto& [body, env] :
       std::vector<std::pair<std::string, Env>>{{"first", Env{}}, {"second", *behind}}) {
    platform::Child t(w.h.spec({"translate", "--id", "tavo"}, "", env));
    ASSERT_TRUE(t.started());
    EXPECT_TRUE(w.park(t, body));
    EXPECT_EQ(t.finish(out, err), 0);
    EXPECT_EQ(count(err, "is held by another translate"), 1u) << err;
  }
  ASSERT_TRUE(send_signal(*w.pid, "CONT"));
  EXPECT_EQ(w.holder.finish(out, err), 0);
  EXPECT_EQ(parked(w.dir), w.sent);
}

// Ids that differ only in letter case park apart, even where file names ignore case: each
// endpoint's folder holds its own message only.
TEST(ParkNaming, IdsThatDifferOnlyInLetterCaseParkApart) {
  ProcessHarness h;
  const std::vector<std::string> ids = {"Bob", "bob", "BOB"};
  for (const auto& id : ids) {
    const auto r =
        h.run({"translate", "--id", id}, translate_test::event_line(frame("for " + id)) + "\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, stub() + "\n");
  }
  auto folders = platform::list_dir(h.path(".kiv-claude/msgpark"));
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"+42+4F+42", "+42ob", "bob"}));
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    EXPECT_EQ(parked(msg_park::park_folder(h.home(), id)),
              std::vector<std::string>{frame("for " + id)});
  }
}

}  // namespace msg_park_naming_process_test
