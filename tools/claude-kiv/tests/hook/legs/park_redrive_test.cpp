// The park redrive: whenever a hook leaves the endpoint idle with messages still parked, it asks
// the core for one turn that drains them, once per park state. Through the real program against
// the stand-in core, and the record's rule on its own.
#include "hook/legs/park_redrive.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "hook/events/session_start.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/recording_env.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using testing_support::api;
using testing_support::ProcessHarness;
using testing_support::rule;
using Argv = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;
using Calls = std::vector<std::pair<Argv, std::string>>;
using util::Json;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string LEAD = "claude-kiv hook: ";
const Argv IDLE = api({"state", "idle", "tavo", "--session-id", SID});
const Argv REDRIVE = {"send", "--from", "tavo", "tavo", "--force-native"};

// A perched endpoint tavo whose sid carrier proves this session.
struct World {
  ProcessHarness h;
  std::string park = msg_park::park_folder(h.home(), "tavo");
  std::uint64_t parked = 0;

  explicit World(int redrive_exit = 0) {
    h.put_state("state/session/tavo.sid", SID);
    h.script(
        Json::array({rule(REDRIVE, "", redrive_exit == 0 ? "" : "core is down\n", redrive_exit)}));
  }
  void park_one(const std::string& body = "hello") {
    testing_support::put_file(park + "/" + msg_park::park_file_name(1700000000000, ++parked),
                              "<EVENT type=\"msg\" from=\"brenn\">" + body + "</EVENT>");
  }
  std::size_t park_files() const {
    return msg_park::park_files_in_order(platform::list_dir(park)).size();
  }
  testing_support::RunResult hook(const std::string& event, Json extra = Json::object()) {
    Json p = {{"session_id", SID},
              {"transcript_path", ""},
              {"cwd", h.root()},
              {"hook_event_name", event}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return h.run({"hook", event}, util::dump_compact(p),
                 {{"KIV_ENDPOINT_ID", "tavo"}, {"CLAUDE_ENV_FILE", h.root() + "/env.sh"}});
  }
  testing_support::RunResult prompt() {
    return h.run({"hook", "UserPromptSubmit"},
                 util::dump_compact(Json{{"session_id", SID}, {"prompt", "<msg from=\"brenn\"/>"}}),
                 {{"KIV_ENDPOINT_ID", "tavo"}});
  }
  // The idle marks and redrives among the core calls since the last look, in order.
  Calls take_idle_and_redrives() {
    Calls out;
    for (auto& call : h.take_kiv_calls()) {
      if (call.first == IDLE || call.first == REDRIVE) out.push_back(std::move(call));
    }
    return out;
  }
};

std::string sent_line(const std::string& label, std::size_t n) {
  return LEAD + label + "(tavo) park redrive self-send SENT for " + std::to_string(n) +
         (n == 1 ? " parked message" : " parked messages") +
         " — the core delivers a turn that drains them";
}

std::string skipped_line(const std::string& label, std::size_t n) {
  return LEAD + label + "(tavo) park redrive SKIPPED — one was already sent for these " +
         std::to_string(n) + (n == 1 ? " parked message" : " parked messages") +
         " and no drain has taken any of them since; they wait for the next prompt";
}

bool has_line(const std::string& err, const std::string& line) {
  const auto lines = testing_support::lines_of(err);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every hook that leaves the endpoint idle: the idle mark, then one redrive, and a second call
// over the same park asks for none.
TEST(ParkRedrive, EveryHookThatLeavesTheEndpointIdleAsksOnceForItsParkedMessages) {
  struct Row {
    std::string event;
    Json extra;
    std::string label;
  };
  const std::vector<Row> rows = {
      {"Stop", Json::object(), "Stop"},
      {"StopFailure", {{"error_type", "server_error"}}, "StopFailure"},
      {"PostToolUseFailure", {{"is_interrupt", true}}, "PostToolUseFailure/interrupt"},
      {"Notification", {{"notification_type", "idle_prompt"}}, "Notification(idle_prompt)"},
      {"SessionStart", {{"source", "startup"}, {"model", "claude-sonnet-4-5"}}, "bind(startup)"},
      {"SessionStart", {{"source", "resume"}, {"model", "claude-sonnet-4-5"}}, "bind(resume)"},
  };
  for (const auto& r : rows) {
    World w;
    w.park_one();
    w.park_one();
    auto run = w.hook(r.event, r.extra);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(w.take_idle_and_redrives(),
              (Calls{{IDLE, ""}, {REDRIVE, std::string(hook::PARK_REDRIVE_TEXT)}}))
        << r.event << " " << run.err;
    EXPECT_TRUE(has_line(run.err, sent_line(r.label, 2))) << run.err;
    // Nothing drained since: the same park earns no second turn.
    run = w.hook(r.event, r.extra);
    EXPECT_EQ(w.take_idle_and_redrives(), (Calls{{IDLE, ""}})) << r.event;
    EXPECT_TRUE(has_line(run.err, skipped_line(r.label, 2))) << run.err;
    EXPECT_EQ(w.park_files(), 2u);
  }
}

// An empty park asks for nothing and says nothing; a refused redrive is said and tried again.
TEST(ParkRedrive, AnEmptyParkSendsNothingAndARefusedRedriveIsAskedAgain) {
  {
    World w;
    const auto run = w.hook("Stop");
    EXPECT_EQ(w.take_idle_and_redrives(), (Calls{{IDLE, ""}}));
    EXPECT_EQ(run.err.find("redrive"), std::string::npos) << run.err;
  }
  World w(/*redrive_exit=*/3);
  w.park_one();
  for (int i = 0; i < 2; ++i) {
    const auto run = w.hook("Stop");
    EXPECT_EQ(w.take_idle_and_redrives(),
              (Calls{{IDLE, ""}, {REDRIVE, std::string(hook::PARK_REDRIVE_TEXT)}}));
    EXPECT_TRUE(has_line(run.err, LEAD +
                                      "Stop(tavo) park redrive self-send FAILED (core is down) — "
                                      "the 1 parked message wait; the next hook that leaves the "
                                      "endpoint idle asks again"))
        << run.err;
  }
}

// A drain that takes messages earns the rest a new redrive; one that fails, or messages parked
// after the redrive (its own among them), do not.
TEST(ParkRedrive, OnlyADrainThatTookMessagesEarnsAnotherRedrive) {
  World w;
  w.park_one("first");
  w.hook("Stop");
  EXPECT_EQ(w.take_idle_and_redrives().size(), 2u);
  // The redrive's own message and a later one arrive; the drain of their turn fails.
  w.park_one("the redrive");
  w.park_one("later");
  w.hook("Stop");
  EXPECT_EQ(w.take_idle_and_redrives(), (Calls{{IDLE, ""}}));
  // The drain goes through: the park empties, and a message folded into the next turn gets its
  // own redrive.
  const auto drained = w.prompt();
  EXPECT_NE(drained.out.find("first"), std::string::npos) << drained.out;
  EXPECT_EQ(w.park_files(), 0u);
  w.park_one("folded into a turn");
  const auto run = w.hook("Stop");
  EXPECT_EQ(w.take_idle_and_redrives(),
            (Calls{{IDLE, ""}, {REDRIVE, std::string(hook::PARK_REDRIVE_TEXT)}}));
  EXPECT_TRUE(has_line(run.err, sent_line("Stop", 1))) << run.err;
}

TEST(ParkRedrive, TheRecordCountsOnlyWhatWasParkedWhenTheRedriveWasSent) {
  const std::vector<std::string> sent_for = {"0001-000001.park", "0001-000002.park"};
  const std::string record = hook::park_redrive_record(sent_for);
  struct Row {
    std::vector<std::string> pending;
    std::string record;
    bool drained;
  };
  const std::vector<Row> rows = {
      {sent_for, record, false},
      {{"0001-000001.park", "0001-000002.park", "0001-000003.park"}, record, false},
      {{"0001-000002.park", "0001-000003.park"}, record, true},
      {{"0001-000001.park", "0001-000003.park"}, record, true},
      {{"0001-000003.park"}, record, true},
      {{}, record, true},
      {sent_for, "", true},
      {sent_for, "v0 2 0001-000002.park 0123456789abcdef\n", true},
      {sent_for, "not a record", true},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::park_drained_since(r.record, r.pending), r.drained)
        << util::join(r.pending, ",") << " / " << r.record;
  }
}

// Hooks leaving the endpoint idle at once: the one that waits past the other's hold asks for
// nothing.
TEST(ParkRedrive, AHookFindingAnotherOneRedrivingSendsNothing) {
  testing_support::RecordingEnv env;
  env.park["tavo"] = {"a parked message"};
  env.lock_outcome = hook::StateLock::Busy;
  hook::redrive_parked(env, "tavo", "Stop");
  EXPECT_TRUE(env.core_argvs().empty());
  EXPECT_EQ(env.logs, (std::vector<std::string>{
                          LEAD + "Stop(tavo) park redrive SKIPPED — another hook of this endpoint "
                                 "is asking for one right now"}));
  env.lock_outcome = hook::StateLock::Held;
  env.logs.clear();
  hook::redrive_parked(env, "tavo", "Stop");
  EXPECT_EQ(env.core_argvs(), (std::vector<hook::Args>{REDRIVE}));
  EXPECT_EQ(env.state["state/redrive/tavo.sent"], hook::park_redrive_record({"a parked message"}));
  const std::vector<std::string> ops = env.ops();
  const auto at = [&ops](const std::string& op) {
    return std::find(ops.begin(), ops.end(), op) - ops.begin();
  };
  // The record is read and written under its lock.
  EXPECT_LT(at("lock_state"), at("run_core"));
  EXPECT_LT(at("write_state"), at("unlock_state"));
}

}  // namespace
