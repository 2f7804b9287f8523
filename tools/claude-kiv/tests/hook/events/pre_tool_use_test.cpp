// PreToolUse through the real program against the stand-in core and fixture transcripts: the
// one `hookSpecificOutput` line it answers, the core's argument vectors and standard input, the
// msg park and the state it leaves, the quiet window, the nudge budget, and many hooks of one
// endpoint scanning its transcript at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "hook/context/reachability.h"
#include "hook/legs/turn_signals.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_events_pre_tool_use_test {

using hook::ReachabilityKind;
using testing_support::api;
using testing_support::fixture;
using testing_support::lines_of;
using testing_support::ProcessHarness;
using testing_support::rule;
using testing_support::RunResult;
using Argv = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;
using util::Json;
using Calls = std::vector<std::pair<Argv, std::string>>;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string LEAD = "claude-kiv hook: ";

const Argv BUSY = api({"state", "busy", "tavo", "--session-id", SID});
const Argv SPAN = api({"state", "busy", "tavo", "--session-id", SID, "--payload-stdin", "--mid"});
const Argv IDLE_PAYLOAD = api({"state", "idle", "tavo", "--session-id", SID, "--payload-stdin"});
const Argv POLL = api({"poll", "tavo", "--session-id", SID, "--include-deferred"});
const Argv NOW = api({"now-signal", "tavo", "--session", SID, "--spec-manifest"});
const Argv IO_EVENTS = api({"io-events", "tavo", "--session-id", SID, "--after", "0", "--json"});

std::string said(const std::string& text) {
  return util::dump_compact(
             Json{{"type", "assistant"},
                  {"message",
                   {{"role", "assistant"}, {"content", {{{"type", "text"}, {"text", text}}}}}}}) +
         "\n";
}

std::string frame(const std::string& from, const std::string& body) {
  return "<EVENT type=\"msg\" from=\"" + from + "\">" + body + "</EVENT>";
}
std::string block(const std::string& from, const std::string& body) {
  return "<zaru_messages from=\"" + from + "\" type=\"msg\">\n" + body + "\n</zaru_messages>";
}

// The additional context of a PreToolUse answer, which must be one `hookSpecificOutput` line.
std::string context_of(const std::string& out) {
  if (out.empty()) return "";
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  const auto json = util::parse_json(out);
  if (!json) {
    ADD_FAILURE() << "not JSON: " << out;
    return "";
  }
  EXPECT_EQ((*json)["hookSpecificOutput"]["hookEventName"], "PreToolUse");
  return (*json)["hookSpecificOutput"]["additionalContext"].get<std::string>();
}

// A perched endpoint tavo whose sid carrier proves this session, with its transcript and park.
struct World {
  ProcessHarness h;
  std::string transcript = h.root() + "/transcript.jsonl";
  std::string park = h.path(".kiv-claude/msgpark/tavo");

  World() {
    put_state("state/session/tavo.sid", SID);
    h.script(Json::array({rule(IO_EVENTS, R"({"events":[]})")}));
  }
  static void put(const std::string& path, const std::string& text) {
    testing_support::put_file(path, text);
  }
  void put_state(const std::string& rel, const std::string& text) const { h.put_state(rel, text); }
  std::string state(const std::string& rel) const { return h.state(rel); }
  // A transcript whose history was already looked at: only what is appended later is new.
  void transcript_seen(const std::string& history) const {
    put(transcript, history);
    put_state("state/digest/tavo.pos", "v1 " + std::to_string(history.size()) + " " + transcript);
  }
  void append(const std::string& text) const { platform::append_file(transcript, text); }
  std::vector<std::string> parked() const {
    auto names = platform::list_dir(park);
    std::erase_if(names, [](const std::string& n) { return !util::ends_with(n, ".park"); });
    return names;
  }

  Json payload(const std::string& tool, Json input = Json::object(), Json extra = {}) const {
    // As 2.1.x sends it: its `prompt_id` tells a host that takes the answer's context.
    Json p = {{"session_id", SID},
              {"transcript_path", transcript},
              {"cwd", h.root()},
              {"prompt_id", "ee646cb3-0ae2-401e-a597-dfcc724c6c73"},
              {"hook_event_name", "PreToolUse"},
              {"tool_name", tool},
              {"tool_input", std::move(input)}};
    if (extra.is_object()) {
      for (auto& [k, v] : extra.items()) p[k] = v;
    }
    return p;
  }
  RunResult tool(const std::string& tool, Json input = Json::object(), Json extra = {},
                 Env env = {{"KIV_ENDPOINT_ID", "tavo"}}) const {
    return raw(util::dump_compact(payload(tool, std::move(input), std::move(extra))),
               std::move(env));
  }
  RunResult raw(const std::string& stdin_text, Env env = {{"KIV_ENDPOINT_ID", "tavo"}}) const {
    return h.run({"hook", "PreToolUse"}, stdin_text, env);
  }
  // The core calls so far (argv and standard input), forgotten once read.
  std::vector<std::pair<Argv, std::string>> take_calls() { return h.take_kiv_calls(); }
};

Argv now_with(const std::string& agent_output) {
  Argv a = NOW;
  a.insert(a.end(), {"--agent-output", agent_output});
  return a;
}

TEST(PreToolUse, AQuietToolCallMarksBusyPollsDrainsAndSaysNothing) {
  World w;
  w.transcript_seen(fixture("turn-with-history.jsonl"));
  const auto r = w.tool("Bash", {{"command", "git status"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(w.take_calls(), (Calls{{BUSY, ""}, {POLL, ""}, {NOW, ""}}));
}

TEST(PreToolUse, MidTurnDeliveryIsOneJsonLineParkFirstAndThenCommitted) {
  World w;
  w.put(w.park + "/1700000000001-000000.park", frame("early", "parked one"));
  w.h.script(Json::array(
      {rule(POLL, frame("late", "polled one")), rule(NOW, "  <kiv_now>brenn waits</kiv_now>\n")}));
  w.transcript_seen(fixture("turn-with-history.jsonl"));
  w.append(fixture("next-turn.jsonl"));
  const auto r = w.tool("Read", {{"file_path", "x"}, {"skill", "zaru:knock"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(context_of(r.out), block("early", "parked one") + "\n" + block("late", "polled one") +
                                   "\n<kiv_now>brenn waits</kiv_now>");
  const std::string batch = "checking the frames contract before I answer\nThe heals are in.";
  EXPECT_EQ(w.take_calls(), (Calls{{BUSY, ""}, {SPAN, batch}, {POLL, ""}, {now_with(batch), ""}}));
  EXPECT_TRUE(w.parked().empty());
  EXPECT_EQ(r.err, "");
  // The span went out: the turn's end does not report the same texts again.
  w.h.run({"hook", "Stop"}, util::dump_compact(w.payload("")), {{"KIV_ENDPOINT_ID", "tavo"}});
  for (const auto& [argv, in] : w.take_calls()) EXPECT_EQ(in, "") << argv[3];
}

TEST(PreToolUse, AnAnswerThatCouldNotBeSpilledKeepsThePark) {
  World w;
  w.put(w.park + "/1700000000001-000000.park", frame("brenn", std::string(5000, 'm')));
  w.put(w.h.path(".claude"), "not a folder");  // the spill folder cannot be made
  const auto r = w.tool("Bash");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(util::starts_with(context_of(r.out), "<zaru_spill_unwritable bytes=\""));
  EXPECT_NE(
      r.err.find(LEAD + "msg park NOT committed for tavo — the over-cap delivery could not be "
                        "spilled, so staged bodies redeliver on the next drain\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(w.parked().size(), 1u);
  platform::remove_file(w.h.path(".claude"));
  const auto next = w.tool("Bash");
  EXPECT_NE(context_of(next.out).find("<zaru_overflow bytes="), std::string::npos) << next.out;
  EXPECT_TRUE(w.parked().empty());
}

// 2.0.x and 1.0.x run the hook but drop its answer's context: there the frames stay with the
// core and the park stays parked, for the next prompt to deliver.
TEST(PreToolUse, AHostThatDropsTheContextLeavesFramesAndParkToTheNextPrompt) {
  World w;
  w.h.script(Json::array({rule(POLL, frame("late", "polled one"))}));
  w.put(w.park + "/1700000000001-000000.park", frame("early", "parked one"));
  // The members of a PreToolUse payload as 2.0.77 and 1.0.128 send it, and 2.1.x's own ones.
  const Json v2_0 = {{"session_id", SID},
                     {"transcript_path", w.transcript},
                     {"cwd", w.h.root()},
                     {"permission_mode", "default"},
                     {"hook_event_name", "PreToolUse"},
                     {"tool_name", "Read"},
                     {"tool_input", {{"file_path", "x"}}},
                     {"tool_use_id", "toolu_1"}};
  Json v1_0 = v2_0;
  v1_0.erase("tool_use_id");
  for (const Json& old_host : {v2_0, v1_0}) {
    const auto r = w.raw(util::dump_compact(old_host));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(w.take_calls(), (Calls{{BUSY, ""}, {NOW, ""}}));
    EXPECT_EQ(w.parked().size(), 1u);
  }
  const auto prompt = w.h.run({"hook", "UserPromptSubmit"},
                              util::dump_compact(Json{{"session_id", SID}, {"prompt", "go on"}}),
                              {{"KIV_ENDPOINT_ID", "tavo"}});
  EXPECT_TRUE(util::starts_with(prompt.out,
                                block("early", "parked one") + "\n" + block("late", "polled one")))
      << prompt.out;
  EXPECT_TRUE(w.parked().empty());
  // Any one of 2.1.x's own members shows a host that takes the context.
  for (const char* member : {"prompt_id", "model", "effort"}) {
    w.take_calls();
    Json current = v2_0;
    current[member] = "x";
    w.raw(util::dump_compact(current));
    EXPECT_EQ(w.take_calls(), (Calls{{BUSY, ""}, {POLL, ""}, {NOW, ""}})) << member;
  }
}

// A failed answer says the park stays only when something was drained.
TEST(PreToolUse, AFailedAnswerWithNothingDrainedSaysNothingOfThePark) {
  World w;
  w.h.script(Json::array({rule(POLL, frame("late", std::string(5000, 'p')))}));
  w.put(w.h.path(".claude"), "not a folder");  // the spill folder cannot be made
  const auto r = w.tool("Bash");
  EXPECT_TRUE(util::starts_with(context_of(r.out), "<zaru_spill_unwritable bytes=\""));
  EXPECT_EQ(r.err.find("msg park NOT committed"), std::string::npos) << r.err;
}

TEST(PreToolUse, InsideTheQuietWindowOnlyTheBusyMarkTheScanAndTheNudgeRun) {
  World w;
  const std::string latch = "v1 " + std::to_string(platform::now_ms()) + " 0";
  w.put_state("state/clearing/tavo.latch", latch);
  w.put(w.park + "/1700000000001-000000.park", frame("brenn", "for the fresh session"));
  w.transcript_seen(fixture("turn-with-history.jsonl"));
  w.append(fixture("next-turn.jsonl"));
  const auto r = w.tool("Agent", {{"prompt", "look around"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(context_of(r.out), hook::reachability_notice(ReachabilityKind::AgentSpawn));
  EXPECT_EQ(r.err, LEAD +
                       "PreToolUse inbound SUPPRESSED for tavo — across-clear quiet window (a "
                       "/clear is queued for this turn's end); the poll and the park drain are "
                       "skipped, core spools inbound for the fresh session\n");
  EXPECT_EQ(w.take_calls(), (Calls{{BUSY, ""}}));
  EXPECT_EQ(w.parked().size(), 1u);
  EXPECT_EQ(w.state("state/clearing/tavo.latch"), latch);
  // The scan moved past the texts: the window's Stop sends no span of them.
  w.h.run({"hook", "Stop"}, util::dump_compact(w.payload("")), {{"KIV_ENDPOINT_ID", "tavo"}});
  EXPECT_EQ(w.take_calls(), Calls{});
  // After that Stop the next tool call proves a new turn: the latch is dropped, mail flows.
  const auto after = w.tool("Read");
  EXPECT_EQ(context_of(after.out), block("brenn", "for the fresh session"));
  EXPECT_NE(after.err.find("STRANDED clearing latch for tavo dropped at PreToolUse"),
            std::string::npos);
  EXPECT_TRUE(w.parked().empty());
}

TEST(PreToolUse, NudgesStayWithinTheTurnsBudget) {
  World w;
  const Json long_bash = {{"command", "npm run build"}};
  const std::string LONG = hook::reachability_notice(ReachabilityKind::LongBash);
  const std::string READ = hook::reachability_notice(ReachabilityKind::BlockingRead);
  const std::string SPAWN = hook::reachability_notice(ReachabilityKind::AgentSpawn);
  struct Call {
    std::string tool;
    Json input;
    std::string notice;
  };
  const std::vector<Call> turn = {
      {"Bash", {{"command", "git status"}}, ""},
      {"Bash", long_bash, LONG},
      {"Bash", {{"command", "./slow.sh"}, {"timeout", 600000}}, LONG},
      {"Bash", {{"command", "npm test"}, {"run_in_background", true}}, ""},
      {"TaskOutput", Json::object(), READ},
      {"BashOutput", Json::object(), ""},  // the budget of three is spent
      {"Bash", long_bash, ""},
      {"Task", Json::object(), SPAWN},  // never budgeted
  };
  for (const auto& [tool, input, want] : turn) {
    EXPECT_EQ(context_of(w.tool(tool, input).out), want) << tool << " " << input.dump();
  }
  EXPECT_EQ(w.state("state/nudge/tavo.turn"), "v1 " + SID + " 3");
  // The next user turn brings a fresh budget.
  w.h.run({"hook", "UserPromptSubmit"},
          util::dump_compact(Json{{"session_id", SID}, {"prompt", "go on"}}),
          {{"KIV_ENDPOINT_ID", "tavo"}});
  EXPECT_EQ(context_of(w.tool("Bash", long_bash).out), LONG);
}

// A stub the core types into an idle session starts a turn of its own, with a fresh budget; a stub
// typed into a running turn is folded into it and leaves that turn's budget spent.
TEST(PreToolUse, ATurnAStubStartsGetsAFreshBudgetAndAStubMidTurnDoesNot) {
  World w;
  const Json long_bash = {{"command", "npm run build"}};
  const std::string LONG = hook::reachability_notice(ReachabilityKind::LongBash);
  const auto prompt = [&w](const std::string& text) {
    w.h.run({"hook", "UserPromptSubmit"},
            util::dump_compact(Json{{"session_id", SID}, {"prompt", text}}),
            {{"KIV_ENDPOINT_ID", "tavo"}});
  };
  const auto spend_budget = [&] {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(context_of(w.tool("Bash", long_bash).out), LONG);
    EXPECT_EQ(context_of(w.tool("Bash", long_bash).out), "");
  };
  prompt("build it");
  spend_budget();
  // Mid-turn stub: still the same turn.
  prompt("<msg from=\"brenn\"/>");
  EXPECT_EQ(context_of(w.tool("Bash", long_bash).out), "");
  // Three turns the core starts with a stub after each turn end: each has its own budget.
  for (int turn = 0; turn < 3; ++turn) {
    w.h.run({"hook", "Stop"}, util::dump_compact(w.payload("")), {{"KIV_ENDPOINT_ID", "tavo"}});
    prompt("<msg from=\"brenn\"/>");
    spend_budget();
  }
}

// Parallel long calls draw on one budget: three notices in all.
TEST(PreToolUse, ParallelCallsShareTheBudget) {
  World w;
  std::vector<RunResult> results(8);
  std::vector<std::thread> calls;
  for (auto& r : results) {
    calls.emplace_back([&w, &r] { r = w.tool("Bash", {{"command", "cargo build"}}); });
  }
  for (auto& t : calls) t.join();
  int notices = 0;
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0);
    notices += context_of(r.out) == hook::reachability_notice(ReachabilityKind::LongBash);
  }
  EXPECT_EQ(notices, 3);
  EXPECT_EQ(w.state("state/nudge/tavo.turn"), "v1 " + SID + " 3");
}

TEST(PreToolUse, AnInvokedSkillLeadsTheAnswerAndASubagentGetsItAlone) {
  World w;
  w.h.script(Json::array({rule({"adapter", "get-string", "claude-kiv", "skills.commune"},
                               "Write your commune now.")}));
  w.put(w.park + "/1700000000001-000000.park", frame("brenn", "mail"));
  const std::string skill =
      "<zaru_skill name=\"commune\">\nWrite your commune now.\n</zaru_skill>\n";
  const Env env = {{"KIV_ENDPOINT_ID", "tavo"}, {"ZARU_ADAPTER_OPTION", "claude-kiv"}};
  const auto sub =
      w.tool("Skill", {{"skill", " /zaru:commune "}}, {{"agent_type", "Explore"}}, env);
  EXPECT_EQ(context_of(sub.out), skill);
  for (const auto& [argv, in] : w.take_calls()) EXPECT_EQ(argv[0], "adapter");
  EXPECT_EQ(w.parked().size(), 1u);
  const auto main = w.tool("Skill", {{"skill", "zaru:commune"}}, {}, env);
  EXPECT_EQ(context_of(main.out), skill + "\n" + block("brenn", "mail"));
  EXPECT_TRUE(w.parked().empty());
  // Not perched: the skill alone, after the identity lookup only.
  w.take_calls();
  const auto loose =
      w.tool("Skill", {{"skill", "zaru:commune"}}, {}, {{"ZARU_ADAPTER_OPTION", "claude-kiv"}});
  EXPECT_EQ(context_of(loose.out), skill);
  for (const auto& [argv, in] : w.take_calls()) EXPECT_NE(argv[0], "api");
}

TEST(PreToolUse, BadInputTakesTheQuietPath) {
  World w;
  // A core that refuses every call.
  w.h.script(
      Json::array({{{"tool", "kiv"}, {"args", Json::array()}, {"stderr", "DOWN\n"}, {"exit", 1}}}));
  w.transcript_seen(fixture("turn-with-history.jsonl"));
  w.append(fixture("next-turn.jsonl"));
  const std::vector<std::string> payloads = {
      "",
      "{not json",
      "[1,2]",
      util::dump_compact(w.payload("Bash", "npm run build")),
      util::dump_compact(w.payload("Bash", {{"command", 42}, {"timeout", "600000"}})),
      util::dump_compact(w.payload("Skill", {{"skill", Json::array({"zaru:knock"})}})),
      util::dump_compact(w.payload("Bash", Json::object(), {{"transcript_path", 7}})),
  };
  for (const auto& p : payloads) {
    const auto r = w.raw(p);
    EXPECT_EQ(r.exit_code, 0) << p;
    EXPECT_EQ(r.out, "") << p;
    EXPECT_LE(lines_of(r.err).size(), 1u) << p << "\n" << r.err;
  }
  // The span was refused once: one line, and the busy mark made again without it.
  const auto calls = w.take_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      std::pair<Argv, std::string>{
                          SPAN, "checking the frames contract before I answer\nThe heals are in."}),
            calls.end());
  const auto r = w.tool("Bash");
  EXPECT_EQ(r.err, "");
}

// Parallel tool calls and the turn's end scan one transcript at once while the agent writes to
// it: every text is published exactly once, as a span or with the idle mark.
TEST(PreToolUse, OverlappingScansPublishEachTextExactlyOnce) {
  World w;
  w.transcript_seen(fixture("turn-with-history.jsonl"));
  constexpr int TEXTS = 30, HOOKS = 8, RUNS_EACH = 3;
  std::atomic<bool> go = false;
  std::thread writer([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < TEXTS; ++i) {
      w.append(said("text-" + util::pad_number(i, 2)));
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  std::vector<RunResult> results(HOOKS * RUNS_EACH + 1);
  std::vector<std::thread> hooks;
  for (int k = 0; k < HOOKS; ++k) {
    hooks.emplace_back([&, k] {
      while (!go) std::this_thread::yield();
      for (int n = 0; n < RUNS_EACH; ++n) results[k * RUNS_EACH + n] = w.tool("Read");
    });
  }
  hooks.emplace_back([&] {
    while (!go) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    results.back() =
        w.h.run({"hook", "Stop"}, util::dump_compact(w.payload("")), {{"KIV_ENDPOINT_ID", "tavo"}});
  });
  go = true;
  writer.join();
  for (auto& t : hooks) t.join();
  results.push_back(w.tool("Read"));  // whatever landed after the last scan

  std::map<std::string, int> seen;
  for (const auto& [argv, in] : w.take_calls()) {
    if (argv != SPAN && argv != IDLE_PAYLOAD) continue;
    for (const auto& line : lines_of(in)) ++seen[line];
  }
  // On a loaded machine a scan may wait past its limit for another's and be skipped (one log
  // line); its text then goes out with a later scan, which the count below holds to once.
  for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(TEXTS));
  for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
}

#ifndef _WIN32
// A hook killed while it holds the transcript cursor does not keep the next scan waiting.
TEST(PreToolUse, AKilledScanLeavesTheCursorToTheNextOne) {
  World w;
  w.transcript_seen(fixture("turn-with-history.jsonl"));
  w.append(fixture("commune-wake.jsonl"));
  // The wake-arm self-send of the Stop's scan is its first core call, and it hangs: once the
  // stand-in has logged that call the Stop holds the cursor, and it is killed so.
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {
      "-c",
      "exec 3<&0; \"$0\" hook Stop <&3 & pid=$!; i=0; "
      "while [ ! -s \"$STANDIN_LOG\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; "
      "if flock -n \"$HOME/.kiv-claude/state/digest/tavo.pos.lock\" true; then "
      "echo free; else echo held; fi; kill -9 $pid; wait $pid; "
      // The hung core goes too, so that nothing of the run outlives the test.
      "kill -9 $(sed -n 's/.*\"pid\":\\([0-9]*\\).*/\\1/p' \"$STANDIN_LOG\") 2>/dev/null; exit 0",
      testing_support::claude_kiv_path()};
  spec.stdin_text = util::dump_compact(w.payload(""));
  // The scan writes the commune drop below the folder it runs in: the test's own.
  spec.cwd = w.h.root();
  spec.env_set = {{"PATH", testing_support::build_dir() + "/standin-bin:/bin:/usr/bin"},
                  {"HOME", w.h.home()},
                  {"KIV_ENDPOINT_ID", "tavo"},
                  {"STANDIN_LOG", w.h.root() + "/hung-call.jsonl"},
                  {"STANDIN_SLEEP_MS", "600000"}};
  const auto killed = platform::run_process(spec);
  EXPECT_EQ(killed.out, "held\n") << killed.err;
  // Had the dead hook's lock outlived it, this scan would have waited for it and been skipped.
  const auto r = w.tool("Read");
  EXPECT_EQ(r.err.find("SKIPPED"), std::string::npos) << r.err;
  const auto size = platform::file_size(w.transcript);
  ASSERT_TRUE(size);
  EXPECT_EQ(w.state("state/digest/tavo.pos"), "v1 " + std::to_string(*size) + " " + w.transcript);
}
#endif

}  // namespace hook_events_pre_tool_use_test

namespace hook_events_pre_tool_use_test {

// A tool call's drain takes a bounded share of a large park and says how many more wait; the
// next call brings the next share.
TEST(PreToolUse, ADrainPastItsBudgetSaysHowManyMoreWait) {
  World w;
  w.transcript_seen("");
  constexpr std::size_t SIZE = 3u << 20;  // two of them pass a drain's 4 MiB
  for (const std::string name : {"1700000000000-000001.park", "1700000000000-000002.park"}) {
    w.put(w.park + "/" + name, frame("brenn", name + " " + std::string(SIZE, 'x')));
  }
  for (const std::size_t left : {std::size_t{1}, std::size_t{0}}) {
    const auto r = w.tool("Bash");
    EXPECT_EQ(r.exit_code, 0);
    // Over the cap: the context points at the spill file that holds the share.
    const std::string context = context_of(r.out);
    const auto at = context.find("spilled_to=\"");
    ASSERT_NE(at, std::string::npos) << context;
    const auto from = at + std::string("spilled_to=\"").size();
    const std::string spill = context.substr(from, context.find('"', from) - from);
    const std::string delivered = platform::read_file(spill).value_or("");
    EXPECT_EQ(delivered.find("<zaru_messages_waiting count=\"1\">1 more message is parked") !=
                  std::string::npos,
              left == 1)
        << left;
    EXPECT_EQ(w.parked().size(), left);
    platform::remove_file(spill);
  }
}

}  // namespace hook_events_pre_tool_use_test
