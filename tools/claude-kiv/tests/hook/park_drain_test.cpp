// The msg park on a hostile machine, through the real programs: a park file that cannot be
// deleted after its delivery, and a wall clock stepped back between parks. The faults come from
// the preloaded fault library (Linux sanitizer and Debug builds).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stub/stub.h"
#include "support/harness.h"
#include "support/park_faults.h"
#include "translate/event_lines.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using testing_support::ProcessHarness;
using testing_support::RunResult;
using Env = ProcessHarness::Env;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";

std::string frame(const std::string& body) {
  return "<EVENT type=\"msg\" from=\"brenn\">" + body + "</EVENT>";
}

// A perched session of tavo.
struct World {
  ProcessHarness h;
  std::string park = stub::msg_park_dir(h.home(), "tavo");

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

TEST(ParkDrain, a_delivered_file_that_cannot_be_deleted_is_never_delivered_again) {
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
  EXPECT_EQ(w.folder(), Bodies{std::string(stub::DRAIN_LOCK_NAME)});
}

// Two translates of one endpoint park in turn, the second with its clock an hour behind: the
// hook delivers in the order they parked.
TEST(ParkDrain, parks_keep_their_order_when_the_clock_steps_back) {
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

}  // namespace
