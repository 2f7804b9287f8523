// The msg park on a hostile machine, through the real programs: a park file that cannot be
// deleted after its delivery, a wall clock stepped back between parks (the faults come from the
// preloaded fault library, Linux sanitizer and Debug builds), a park of many thousands of
// messages and one large message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hook/legs/park_redrive.h"
#include "msg_park/drain.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/park_faults.h"
#include "translate/event_lines.h"
#include "util/json.h"
#include "util/text.h"

namespace msg_park_drain_process_test {

using testing_support::ProcessHarness;
using testing_support::RunResult;
using Env = ProcessHarness::Env;
using Argv = std::vector<std::string>;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";

std::string frame(const std::string& body) {
  return "<EVENT type=\"msg\" from=\"brenn\">" + body + "</EVENT>";
}

// A perched session of tavo.
struct World {
  ProcessHarness h;
  std::string park = msg_park::park_folder(h.home(), "tavo");

  World() {
    testing_support::put_file(h.path(".kiv-claude/state/session/tavo.sid"), SID);
    h.script(util::Json::array());
  }
  RunResult drain(Env env = {}) const {
    env.emplace_back("KIV_ENDPOINT_ID", "tavo");
    env.emplace_back("QUOR_SESSION_ID", SID);
    return h.run(
        {"hook", "UserPromptSubmit"},
        util::dump_compact(util::Json{{"session_id", SID}, {"prompt", "<msg from=\"brenn\"/>"}}),
        env);
  }
  std::vector<std::string> folder() const {
    auto names = platform::list_dir(park);
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The bodies of the message blocks of an answer, in order.
std::vector<std::string> bodies(const std::string& out) {
  std::vector<std::string> found;
  const std::string open = "<zaru_messages ", close = "\n</zaru_messages>";
  for (auto at = out.find(open); at != std::string::npos; at = out.find(open, at + 1)) {
    const auto start = out.find(">\n", at);
    const auto end = out.find(close, at);
    if (start == std::string::npos || end == std::string::npos) break;
    found.push_back(out.substr(start + 2, end - start - 2));
  }
  return found;
}

using Bodies = std::vector<std::string>;

TEST(ParkDrain, ADeliveredFileThatCannotBeDeletedIsNeverDeliveredAgain) {
  const auto nounlink = testing_support::park_faults_env("nounlink");
  if (!nounlink) GTEST_SKIP() << "needs a dynamically linked program";
  World w;
  testing_support::put_file(w.park + "/1700000000001-000000.park", frame("stuck"));

  const auto first = w.drain(*nounlink);
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(bodies(first.out), Bodies{"stuck"});
  EXPECT_NE(first.err.find("claude-kiv hook: msg park: 1 delivered file(s) could NOT be deleted"),
            std::string::npos)
      << first.err;

  // Still undeletable, and a new message beside it: only the new one arrives.
  testing_support::put_file(w.park + "/1700000000002-000000.park", frame("fresh"));
  const auto second = w.drain(*nounlink);
  EXPECT_EQ(bodies(second.out), Bodies{"fresh"});
  const auto third = w.drain(*nounlink);
  EXPECT_EQ(bodies(third.out), Bodies{});
  EXPECT_NE(third.out.find("<zaru_stub_note>"), std::string::npos) << third.out;

  // Once the file can go, a drain deletes it and forgets it; nothing arrives twice.
  const auto freed = w.drain();
  EXPECT_EQ(bodies(freed.out), Bodies{});
  // The file it deleted is not then taken for a park that cannot be read.
  EXPECT_EQ(freed.err.find("could not be read"), std::string::npos) << freed.err;
  EXPECT_EQ(w.folder(), Bodies{std::string(msg_park::DRAIN_LOCK_NAME)});
}

// Two translates of one endpoint park in turn, the second with its clock an hour behind: the
// hook delivers in the order they parked.
TEST(ParkDrain, ParksKeepTheirOrderWhenTheClockStepsBack) {
  const auto back = testing_support::park_faults_env("clockback");
  if (!back) GTEST_SKIP() << "needs a dynamically linked program";
  World w;
  platform::Child ahead(w.h.spec({"translate", "--id", "tavo"}));
  platform::Child behind(w.h.spec({"translate", "--id", "tavo"}, "", *back));
  ASSERT_TRUE(ahead.started() && behind.started());
  const std::string stub = translate_test::typed("<msg from=\"brenn\"/>");
  Bodies sent;
  for (int i = 0; i < 4; ++i) {
    platform::Child& writer = i % 2 == 0 ? ahead : behind;
    const std::string body = "message " + std::to_string(i);
    sent.push_back(body);
    ASSERT_TRUE(writer.write(translate_test::event_line(frame(body)) + "\n"));
    std::string line;
    ASSERT_TRUE(writer.read_line(line, 30000));
    EXPECT_EQ(line, stub);
  }
  EXPECT_EQ(bodies(w.drain().out), sent);
}

// The milliseconds a stage took, from the hook's TRACE line.
std::uint64_t stage_ms(const std::string& err, const std::string& stage) {
  const auto at = err.find(" " + stage + "=", err.find("TRACE UserPromptSubmit"));
  if (at == std::string::npos) return 0;
  return util::parse_u64(
             err.substr(at + stage.size() + 2, err.find("ms", at) - at - stage.size() - 2))
      .value_or(0);
}

// What a drain delivered: its answer, or the spill file its overflow pointer names.
std::string context_of(const std::string& out) {
  const auto at = out.find("spilled_to=\"");
  if (at == std::string::npos) return out;
  return platform::read_file(out.substr(at + 12, out.find('"', at + 12) - at - 12)).value_or("");
}

// A drain of `n` tiny parked messages: it takes the first thousand and says how many wait.
// Answers the milliseconds its drain stage took.
void drain_many(std::size_t n, std::uint64_t& took_ms) {
  constexpr std::size_t LIMIT = msg_park::DRAIN_FILE_LIMIT;
  World w;
  ASSERT_TRUE(platform::create_dirs(w.park));
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(platform::write_file_atomic(w.park + "/" + msg_park::park_file_name(1, i),
                                            frame("m" + std::to_string(i))));
  }
  const auto r = w.drain();
  EXPECT_EQ(r.exit_code, 0);
  const std::string delivered = context_of(r.out);
  const auto got = bodies(delivered);
  ASSERT_EQ(got.size(), LIMIT);
  EXPECT_EQ(got.front(), "m0");
  EXPECT_EQ(got.back(), "m" + std::to_string(LIMIT - 1));
  // Those left are counted as far as a drain looks into them.
  const std::size_t looked = hook::PARK_PEEK_LIMIT;
  EXPECT_NE(
      delivered.find("<zaru_messages_waiting count=\"" + std::to_string(looked) + "\">At least " +
                     std::to_string(looked) +
                     " more messages are parked and did not fit this delivery (" +
                     std::to_string(n - LIMIT - looked) + " more park files were not looked into)"),
      std::string::npos);
  const auto left = msg_park::park_files_in_order(w.folder());
  ASSERT_EQ(left.size(), n - LIMIT);
  EXPECT_EQ(left.front(), msg_park::park_file_name(1, LIMIT));
  took_ms = stage_ms(r.err, "park-drain");
}

// However many tiny messages wait, a drain takes the first thousand, says how many wait, and
// costs about the same: ten times the parked messages cost only their listing. The bound leaves
// room for a loaded machine, and a pair spoilt by a stall of the machine is measured again.
TEST(ParkDrain, ADrainTakesAThousandFilesAtMost) {
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "too slow under wine";
  constexpr std::size_t LIMIT = msg_park::DRAIN_FILE_LIMIT;
  std::string pairs;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::uint64_t few = 0, many = 0;
    drain_many(3 * LIMIT, few);
    drain_many(30 * LIMIT, many);
    if (testing::Test::HasFatalFailure()) return;
    pairs += " " + std::to_string(few) + "/" + std::to_string(many);
    if (many < 10 * std::max<std::uint64_t>(few, 25)) return;
  }
  ADD_FAILURE() << "ten times the messages cost more than ten times the drain (ms):" << pairs;
}

// What a drain says still waits counts only the messages among the files it left that a drain
// can read: not the endpoint's own redrive notices, not files no drain can read; and when there
// are more files than it looks into, at least the messages among those it did.
TEST(ParkDrain, TheMessagesSaidToWaitAreOnlyThoseADrainCanRead) {
  struct Row {
    std::string name;
    std::size_t messages, stuck, notices;
    std::string waiting;  // empty: none is said to wait
  };
  const std::vector<Row> rows = {
      {"messages among stuck files and notices", 5, 10, 7,
       "<zaru_messages_waiting count=\"5\">5 more messages are parked and did not fit this "
       "delivery; a delivery of their own brings them"},
      {"stuck files and notices alone", 0, 10, 7, ""},
      {"more than are looked into", 300, 0, 0,
       "<zaru_messages_waiting count=\"256\">At least 256 more messages are parked and did not "
       "fit this delivery (44 more park files were not looked into); a delivery of their own "
       "brings them"},
  };
  const std::string notice =
      "<EVENT type=\"msg\" from=\"tavo\">" + std::string(hook::PARK_REDRIVE_TEXT) + "</EVENT>\n";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    std::uint64_t n = 0;
    const auto next = [&w, &n] {
      return w.park + "/" + msg_park::park_file_name(1700000000000, n++);
    };
    // The first file alone passes the drain's byte budget: every other one is left.
    testing_support::put_file(next(), frame("first " + std::string(5u << 20, 'x')));
    // Mixed, in turn, while each kind lasts.
    for (std::size_t i = 0; i < std::max({r.messages, r.stuck, r.notices}); ++i) {
      if (i < r.messages) testing_support::put_file(next(), frame("m" + std::to_string(i)));
      if (i < r.stuck) {
        ASSERT_TRUE(platform::create_dirs(next() + "/x"));
      }
      if (i < r.notices) testing_support::put_file(next(), notice);
    }
    const auto run = w.drain();
    ASSERT_EQ(run.exit_code, 0);
    const std::string delivered = context_of(run.out);
    ASSERT_NE(delivered.find("first xxx"), std::string::npos);
    if (r.waiting.empty()) {
      EXPECT_EQ(delivered.find("zaru_messages_waiting"), std::string::npos);
    } else {
      EXPECT_NE(delivered.find(r.waiting), std::string::npos)
          << delivered.substr(delivered.size() > 600 ? delivered.size() - 600 : 0);
    }
    EXPECT_EQ(msg_park::park_files_in_order(w.folder()).size(), n - 1);
  }
}

// A park larger than one drain's budget goes out in shares: each drain takes what fits (its
// first file always), says in the context how many wait, and the turn's Stop asks the core for
// the turn that brings the next share.
TEST(ParkDrain, AParkPastTheBudgetGoesOutInSharesEachBroughtByARedrive) {
  constexpr std::size_t SIZE = 3u << 20;  // two of them pass the 4 MiB budget
  World w;
  const Argv redrive = {"send", "--from", "tavo", "tavo", "--force-native"};
  w.h.script(util::Json::array({testing_support::rule(redrive, "", "")}));
  for (int i = 0; i < 3; ++i) {
    testing_support::put_file(
        w.park + "/" + msg_park::park_file_name(1700000000000, static_cast<std::uint64_t>(i)),
        frame("share " + std::to_string(i) + " " + std::string(SIZE, 'x')));
  }
  const auto stop = [&w] {
    return w.h.run({"hook", "Stop"},
                   util::dump_compact(util::Json{{"session_id", SID}, {"cwd", w.h.root()}}),
                   {{"KIV_ENDPOINT_ID", "tavo"}});
  };
  const auto redrives = [&w, &redrive] {
    std::size_t n = 0;
    for (const auto& call : w.h.take_kiv_calls()) n += call.first == redrive ? 1 : 0;
    return n;
  };
  for (int share = 0; share < 3; ++share) {
    const auto r = w.drain();
    ASSERT_EQ(r.exit_code, 0);
    // Over the cap, the delivery went to a spill file; the newest holds this share.
    auto spills = platform::list_dir(w.h.path(".claude"));
    std::sort(spills.begin(), spills.end());
    ASSERT_FALSE(spills.empty()) << r.out;
    const std::string delivered =
        platform::read_file(w.h.path(".claude/" + spills.back())).value_or("");
    platform::remove_file(w.h.path(".claude/" + spills.back()));
    EXPECT_NE(delivered.find("share " + std::to_string(share) + " "), std::string::npos);
    const std::size_t left = static_cast<std::size_t>(2 - share);
    const std::string waiting = "<zaru_messages_waiting count=\"" + std::to_string(left) + "\">";
    EXPECT_EQ(delivered.find(waiting) != std::string::npos, left > 0) << share;
    EXPECT_EQ(bodies(delivered).size(), 1u);
    EXPECT_EQ(msg_park::park_files_in_order(w.folder()).size(), left) << share;
    w.h.take_kiv_calls();
    stop();
    EXPECT_EQ(redrives(), left > 0 ? 1u : 0u) << share;
    // Until a drain takes some, the rest earns no second redrive.
    stop();
    EXPECT_EQ(redrives(), 0u) << share;
  }
}

// A large message is held a few times at most on its way to the spill file, not once per step.
TEST(ParkDrain, ALargeMessageCostsASmallMultipleOfItsSize) {
  if (testing_support::exe_suffix() == ".exe" || !platform::is_file("/usr/bin/time")) {
    GTEST_SKIP() << "needs /usr/bin/time";
  }
  constexpr std::size_t SIZE = 24u << 20;
  std::vector<std::uint64_t> peak_kb;
  for (const std::size_t size : {std::size_t{16}, SIZE}) {
    World w;
    testing_support::put_file(w.park + "/1700000000000-000000.park", frame(std::string(size, 'a')));
    auto spec = w.h.spec(
        {"hook", "UserPromptSubmit"},
        util::dump_compact(util::Json{{"session_id", SID}, {"prompt", "<msg from=\"brenn\"/>"}}),
        {{"KIV_ENDPOINT_ID", "tavo"},
         {"QUOR_SESSION_ID", SID},
         // Freed memory is given back at once, as without the sanitizer.
         {"ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0"}});
    const std::string peak = w.h.path("peak");
    spec.args.insert(spec.args.begin(), {"-f", "%M", "-o", peak, spec.program});
    spec.program = "/usr/bin/time";
    const auto r = platform::run_process(spec);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (size == SIZE) {
      EXPECT_NE(r.out.find("spilled_to="), std::string::npos) << r.out;
    }
    peak_kb.push_back(
        util::parse_u64(util::trim(platform::read_file(peak).value_or(""))).value_or(0));
  }
  // Above what the program holds anyway: the park's bytes, the rendered block, one working copy.
  EXPECT_LT((peak_kb[1] - peak_kb[0]) * 1024, 4 * SIZE) << peak_kb[0] << " " << peak_kb[1];
}

}  // namespace msg_park_drain_process_test
