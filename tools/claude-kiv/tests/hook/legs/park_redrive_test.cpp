// The park redrive: whenever a hook leaves the endpoint idle with messages still parked, it asks
// the core for one turn that drains them, once per park state. Through the real program against
// the stand-in core, and the record's rule on its own.
#include "hook/legs/park_redrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "hook/events/session_start.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/park_faults.h"
#include "support/park_world.h"
#include "support/recording_env.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_legs_park_redrive_test {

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
const Argv& REDRIVE = testing_support::PARK_REDRIVE_ARGV;

// A perched endpoint tavo whose sid carrier proves this session.
struct World : testing_support::ParkWorld {
  explicit World(int redrive_exit = 0) : ParkWorld(SID) {
    h.put_state("state/session/tavo.sid", SID);
    h.script(
        Json::array({rule(REDRIVE, "", redrive_exit == 0 ? "" : "core is down\n", redrive_exit)}));
  }
  // A redrive notice as the core hands a self-send back: a frame from the sender, as translate
  // parked it.
  void park_notice(std::string_view text, const std::string& from = "tavo",
                   const std::string& attrs = "") {
    testing_support::put_file(next_park_path(), "<EVENT type=\"msg\" from=\"" + from + "\"" +
                                                    attrs + ">" + std::string(text) + "</EVENT>\n");
  }
  // A folder where a park file belongs: listed as one, read by no drain.
  void park_unreadable() { platform::create_dirs(next_park_path() + "/x"); }
  // A folder where the redrive record belongs: no write of it can succeed.
  void plant_record_folder() const {
    platform::create_dirs(h.state_path("state/redrive/tavo.sent") + "/x");
  }
  std::optional<std::string> record() const {
    return platform::read_file(h.state_path("state/redrive/tavo.sent"));
  }
  std::size_t park_files() const {
    return msg_park::park_files_in_order(platform::list_dir(park)).size();
  }
  testing_support::RunResult prompt(const std::string& stub = "<msg from=\"brenn\"/>") {
    return h.run({"hook", "UserPromptSubmit"},
                 util::dump_compact(Json{{"session_id", SID}, {"prompt", stub}}),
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

std::string count_of(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " parked message" : " parked messages");
}

std::string sent_line(const std::string& label, std::size_t n, int ask = 1) {
  return LEAD + label + "(tavo) park redrive self-send SENT for " + count_of(n) + " (ask " +
         std::to_string(ask) + " of 3) — the core delivers a turn that drains them";
}

std::string skipped_line(const std::string& label, std::size_t n, int ask) {
  return LEAD + label + "(tavo) park redrive SKIPPED — one was already sent for these " +
         count_of(n) + " (ask " + std::to_string(ask) +
         " of 3) and no drain has taken any of them since; the next idle signal asks again";
}

std::string given_up_line(const std::string& label, std::size_t n) {
  return LEAD + label + "(tavo) park redrive GIVEN UP — asked 3 times for these " + count_of(n) +
         " and no drain has taken any of them since; they wait for the next prompt";
}

bool has_line(const std::string& err, const std::string& line) {
  const auto lines = testing_support::lines_of(err);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const Json IDLE_PROMPT = {{"notification_type", "idle_prompt"}};

// A hook that sees the session idle again with the same messages parked asks again, up to three
// times, then says once that they wait for a prompt; a turn end asks only for messages not asked
// for yet (the earlier redrive was taken, and a drain that failed in it earns no other).
TEST(ParkRedrive, AnIdleSignalAsksAgainUpToThreeTimesAndATurnEndOnlyOnce) {
  struct Row {
    std::string event;
    Json extra;
    std::string label;
    bool idle_again;
  };
  const std::vector<Row> rows = {
      {"Stop", Json::object(), "Stop", false},
      {"StopFailure", {{"error_type", "server_error"}}, "StopFailure", true},
      {"PostToolUseFailure", {{"is_interrupt", true}}, "PostToolUseFailure/interrupt", true},
      {"Notification", IDLE_PROMPT, "Notification(idle_prompt)", true},
      {"SessionStart", {{"source", "startup"}}, "bind(startup)", true},
      {"SessionStart", {{"source", "resume"}}, "bind(resume)", true},
  };
  const Calls asked = {{IDLE, ""}, {REDRIVE, std::string(hook::PARK_REDRIVE_TEXT)}};
  for (const auto& r : rows) {
    World w;
    // A bind on 2.1.x, whose hooks' environment names the session.
    w.env.emplace_back("CLAUDE_CODE_SESSION_ID", SID);
    w.park_one();
    w.park_one();
    const int asks = r.idle_again ? 3 : 1;
    for (int ask = 1; ask <= asks; ++ask) {
      const auto run = w.hook(r.event, r.extra);
      EXPECT_EQ(run.exit_code, 0);
      EXPECT_EQ(w.take_idle_and_redrives(), asked) << r.event << " ask " << ask << run.err;
      EXPECT_TRUE(has_line(run.err, sent_line(r.label, 2, ask))) << run.err;
    }
    auto run = w.hook(r.event, r.extra);
    EXPECT_EQ(w.take_idle_and_redrives(), (Calls{{IDLE, ""}})) << r.event;
    EXPECT_TRUE(
        has_line(run.err, r.idle_again ? given_up_line(r.label, 2) : skipped_line(r.label, 2, 1)))
        << run.err;
    if (r.idle_again) {
      // Said once: later signals over the same park stay quiet.
      run = w.hook(r.event, r.extra);
      EXPECT_EQ(w.take_idle_and_redrives(), (Calls{{IDLE, ""}})) << r.event;
      EXPECT_EQ(run.err.find("park redrive"), std::string::npos) << run.err;
    }
    EXPECT_EQ(w.park_files(), 2u);
  }
}

// The first turn's Stop asks, the host drops the stub, and the idle notification asks again; a
// Stop between them counts the asks without adding one.
TEST(ParkRedrive, AStubTheHostDroppedIsAskedForAtTheNextIdleSignal) {
  World w;
  for (int i = 0; i < 3; ++i) w.park_one();
  const Calls asked = {{IDLE, ""}, {REDRIVE, std::string(hook::PARK_REDRIVE_TEXT)}};
  auto run = w.hook("Stop");
  EXPECT_TRUE(has_line(run.err, sent_line("Stop", 3, 1))) << run.err;
  EXPECT_EQ(w.take_idle_and_redrives(), asked);
  run = w.hook("Notification", IDLE_PROMPT);
  EXPECT_TRUE(has_line(run.err, sent_line("Notification(idle_prompt)", 3, 2))) << run.err;
  EXPECT_EQ(w.take_idle_and_redrives(), asked);
  run = w.hook("Stop");
  EXPECT_TRUE(has_line(run.err, skipped_line("Stop", 3, 2))) << run.err;
  EXPECT_EQ(w.take_idle_and_redrives(), (Calls{{IDLE, ""}}));
  // The drain goes through: a message folded into a later turn starts the count anew.
  w.prompt();
  w.park_one("folded later");
  run = w.hook("Notification", IDLE_PROMPT);
  EXPECT_TRUE(has_line(run.err, sent_line("Notification(idle_prompt)", 1, 1))) << run.err;
}

// An empty park asks for nothing and says nothing; a refused redrive is said and, being no ask,
// tried again by the next turn end.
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
    EXPECT_FALSE(w.record().has_value());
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

// What a redrive may not ask for: the endpoint's own notices alone, park files no drain can
// read, and any redrive whose record cannot be written (it would be asked for at every turn end).
TEST(ParkRedrive, NothingIsAskedForWhatNoDrainCanTakeNorWithoutItsRecord) {
  const std::string unreadable =
      LEAD + "Stop(tavo) park redrive not asked — the 1 park file(s) left (first \"";
  const std::string not_sent =
      LEAD +
      "Stop(tavo) park redrive NOT SENT — its record could not be written to "
      "state/redrive/tavo.sent, and a redrive without one could be asked for at every turn end; "
      "the 1 parked message wait for the next prompt";
  struct Row {
    std::string name;
    std::function<void(World&)> setup;
    std::size_t redrives;  // over two turn ends and an idle notification
    std::string first_line;
  };
  const std::vector<Row> rows = {
      {"its own redrive notice alone", [](World& w) { w.park_notice(hook::PARK_REDRIVE_TEXT); }, 0,
       ""},
      {"its own compaction notice alone",
       [](World& w) { w.park_notice(hook::COMPACT_REDRIVE_TEXT, "tavo", " seal=\"w1\""); }, 0, ""},
      {"a notice and a message",
       [](World& w) {
         w.park_notice(hook::PARK_REDRIVE_TEXT);
         w.park_one();
       },
       2, sent_line("Stop", 1)},
      {"the notice's words from another sender",
       [](World& w) { w.park_notice(hook::PARK_REDRIVE_TEXT, "brenn"); }, 2, sent_line("Stop", 1)},
      {"a park file no drain can read", [](World& w) { w.park_unreadable(); }, 0, unreadable},
      {"a record that cannot be written",
       [](World& w) {
         w.park_one();
         w.plant_record_folder();
       },
       0, not_sent},
      {"an unwritable record and an unreadable park file",
       [](World& w) {
         w.park_unreadable();
         w.plant_record_folder();
       },
       0, unreadable},
  };
  for (const auto& r : rows) {
    World w;
    r.setup(w);
    std::size_t redrives = 0;
    std::string first;
    for (const auto& [event, extra] : std::vector<std::pair<std::string, Json>>{
             {"Stop", Json::object()}, {"Stop", Json::object()}, {"Notification", IDLE_PROMPT}}) {
      const auto run = w.hook(event, extra);
      EXPECT_EQ(run.exit_code, 0);
      if (first.empty()) first = run.err;
      for (const auto& call : w.take_idle_and_redrives()) redrives += call.first == REDRIVE;
    }
    EXPECT_EQ(redrives, r.redrives) << r.name;
    if (r.first_line.empty()) {
      EXPECT_EQ(first.find("park redrive"), std::string::npos) << r.name << first;
    } else {
      EXPECT_NE(first.find(r.first_line), std::string::npos) << r.name << first;
    }
  }
}

// A message whose first KiB read but whose rest no drain can (a bad sector) is asked for three
// times at most, however often the redrive's own notice comes back, is asked over while still
// parked, and is drained alone: the notice is no message, and taking it is no progress. A
// message that comes after the give-up is not asked for either, and the log says so.
TEST(ParkRedrive, DrainingOnlyTheEndpointsOwnNoticesEarnsNoFurtherAsk) {
  const auto faults = testing_support::park_faults_env("badsector");
  if (!faults) GTEST_SKIP() << "needs a dynamically linked program";
  World w;
  w.env.insert(w.env.end(), faults->begin(), faults->end());
  w.park_one("past a bad sector " + std::string(8192, 'x'));
  const std::string label = "Notification(idle_prompt)";
  std::size_t redrives = 0;
  std::size_t given_up = 0;
  const auto idle = [&] {
    const auto run = w.hook("Notification", IDLE_PROMPT);
    EXPECT_EQ(run.exit_code, 0);
    given_up += has_line(run.err, given_up_line(label, 1)) ? 1 : 0;
    for (const auto& call : w.take_idle_and_redrives()) redrives += call.first == REDRIVE;
    return run;
  };
  for (int cycle = 0; cycle < 4; ++cycle) {
    idle();
    w.park_notice(hook::PARK_REDRIVE_TEXT);  // the self-send, back from the core
    idle();
    const auto drained = w.hook("UserPromptSubmit", {{"prompt", "<msg from=\"tavo\"/>"}});
    EXPECT_NE(drained.err.find(" could not be read — left in place"), std::string::npos)
        << drained.err;
    EXPECT_EQ(w.park_files(), 1u) << cycle;
  }
  EXPECT_EQ(redrives, 3u);
  EXPECT_EQ(given_up, 1u);
  w.park_one("its stub went missing");
  const auto run = idle();
  EXPECT_EQ(redrives, 3u);
  EXPECT_TRUE(has_line(run.err, LEAD + label +
                                    "(tavo) park redrive not asked for 1 parked message that came "
                                    "after the ones given up on — none is asked until a drain "
                                    "takes some of those; they wait for the next prompt"))
      << run.err;
}

// Past the park files a redrive looks into (the oldest and the newest), files count as unknown,
// never as messages: no turn is asked for them, and a message among them is said to be held back.
// A message the newest file holds is asked for, and the turn's drain brings it.
TEST(ParkRedrive, FilesNotLookedIntoAreNeverCountedAsMessages) {
  struct Row {
    std::string name;
    std::size_t stuck_before;
    bool message;
    std::size_t stuck_after;
    std::size_t redrives;
    std::vector<std::string> parts;  // of the hook's log
  };
  const std::string not_asked = LEAD +
                                "Notification(idle_prompt)(tavo) park redrive not asked — the 256 "
                                "park file(s) left (first \"";
  const auto held_back = [](std::size_t n) {
    return "cannot be read by any drain; they are stuck there until someone removes them, and a "
           "turn for them would carry nothing; the " +
           std::to_string(n) +
           " park file(s) after the first 255 were not looked into, so a message among them is "
           "held back behind these until a prompt drains the park\n";
  };
  const std::vector<Row> rows = {
      {"stuck files alone", 300, false, 0, 0, {not_asked, held_back(44)}},
      {"a message behind them", 300, true, 0, 1, {sent_line("Notification(idle_prompt)", 1)}},
      {"a message among the files not looked into", 280, true, 20, 0, {not_asked, held_back(45)}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    World w;
    for (std::size_t i = 0; i < r.stuck_before; ++i) w.park_unreadable();
    if (r.message) w.park_one("the one message");
    for (std::size_t i = 0; i < r.stuck_after; ++i) w.park_unreadable();
    const auto run = w.hook("Notification", IDLE_PROMPT);
    EXPECT_EQ(run.exit_code, 0);
    std::size_t redrives = 0;
    for (const auto& call : w.take_idle_and_redrives()) redrives += call.first == REDRIVE;
    EXPECT_EQ(redrives, r.redrives);
    for (const auto& part : r.parts) EXPECT_NE(run.err.find(part), std::string::npos) << run.err;
    if (r.redrives > 0) {
      const auto drained = w.prompt("<msg from=\"tavo\"/>");
      EXPECT_NE(drained.out.find("the one message"), std::string::npos) << drained.out;
    }
  }
}

// A drain whose only parked files are the endpoint's own redrive notices hands the context none
// of them (the messages they promise were drained before) and still removes them; beside a
// message, a notice keeps its place.
TEST(ParkRedrive, ADrainOfNoticesAloneRendersNothingAndRemovesThem) {
  struct Row {
    std::string event;
    bool with_message;
  };
  for (const auto& r : std::vector<Row>{{"UserPromptSubmit", false},
                                        {"UserPromptSubmit", true},
                                        {"PreToolUse", false},
                                        {"PreToolUse", true}}) {
    World w;
    w.park_notice(hook::PARK_REDRIVE_TEXT);
    w.park_notice(hook::COMPACT_REDRIVE_TEXT);
    if (r.with_message) w.park_one("the message itself");
    const auto run = r.event == "UserPromptSubmit"
                         ? w.prompt("<msg from=\"tavo\"/>")
                         : w.hook("PreToolUse", {{"tool_name", "Bash"},
                                                 {"tool_input", {{"command", "ls"}}},
                                                 {"prompt_id", "p-1"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const std::string name = r.event + (r.with_message ? " with a message" : " alone");
    EXPECT_EQ(run.out.find("park redrive:") != std::string::npos, r.with_message)
        << name << run.out;
    EXPECT_EQ(run.out.find("the message itself") != std::string::npos, r.with_message) << name;
    if (!r.with_message && r.event == "UserPromptSubmit") {
      EXPECT_NE(run.out.find("zaru_stub_note"), std::string::npos) << run.out;
    }
    EXPECT_EQ(w.park_files(), 0u) << name;
  }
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
      // A record written before asks were counted still names its park.
      {sent_for, "v1" + record.substr(2, record.rfind(' ') - 2) + "\n", false},
      {sent_for, hook::park_redrive_record(sent_for, 3), false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::park_drained_since(r.record, r.pending), r.drained)
        << util::join(r.pending, ",") << " / " << r.record;
  }
  const std::vector<std::pair<std::string, std::uint32_t>> asks = {
      {record, 1},
      {hook::park_redrive_record(sent_for, 3), 3},
      {"v1 2 0001-000002.park 0123456789abcdef\n", 1},
      {"v2 2 0001-000002.park 0123456789abcdef 0\n", 1},
      {"v2 2 0001-000002.park 0123456789abcdef 99\n", 4},
      {"v2 2 0001-000002.park 0123456789abcdef\n", 0},
      {"not a record", 0},
  };
  for (const auto& [text, n] : asks) EXPECT_EQ(hook::park_redrive_asks(text), n) << text;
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
}

// The record is written before the send, under its lock; a refused send takes it back to what
// it was, so a refusal is no ask.
TEST(ParkRedrive, TheRecordIsWrittenBeforeTheSendAndTakenBackWhenTheCoreRefuses) {
  // A park file name holds no blank: neither may the parked text that stands for one here.
  const std::vector<std::string> parked = {"parked-message"};
  const std::string earlier = hook::park_redrive_record(parked, 1);
  struct Row {
    std::optional<std::string> prior;
    bool refused;
    std::optional<std::string> after;
  };
  const std::vector<Row> rows = {
      {std::nullopt, false, hook::park_redrive_record(parked, 1)},
      {earlier, false, hook::park_redrive_record(parked, 2)},
      {std::nullopt, true, std::nullopt},
      {earlier, true, earlier},
  };
  for (const auto& r : rows) {
    testing_support::RecordingEnv env;
    env.park["tavo"] = parked;
    if (r.prior) env.state["state/redrive/tavo.sent"] = *r.prior;
    if (r.refused) env.answers.push_back({REDRIVE, "", "core is down", 3});
    hook::redrive_parked(env, "tavo", "Notification(idle_prompt)");
    EXPECT_EQ(env.core_argvs(), (std::vector<hook::Args>{REDRIVE}));
    const auto it = env.state.find("state/redrive/tavo.sent");
    const std::optional<std::string> after = it == env.state.end() || it->second.empty()
                                                 ? std::nullopt
                                                 : std::optional<std::string>(it->second);
    EXPECT_EQ(after, r.after) << r.prior.value_or("none") << (r.refused ? " refused" : "");
    const std::vector<std::string> ops = env.ops();
    const auto at = [&ops](const std::string& op) {
      return std::find(ops.begin(), ops.end(), op) - ops.begin();
    };
    EXPECT_LT(at("lock_state"), at("write_state"));
    EXPECT_LT(at("write_state"), at("run"));
    EXPECT_LT(at("run"), at("unlock_state"));
  }
}

}  // namespace hook_legs_park_redrive_test
