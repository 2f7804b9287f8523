// Stop and the heal handlers through the real program, against the stand-in core and the
// fixture transcripts in tests/fixtures: the core's argument vectors and standard input, the
// state files, the commune drop and the log lines.
#include <gtest/gtest.h>

#include <chrono>

#include "hook/legs/transcript_tail.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_events_turn_end_test {

using testing_support::api;
using testing_support::fixture;
using testing_support::lines_of;
using testing_support::ProcessHarness;
using testing_support::rule;
using Argv = std::vector<std::string>;
using Env = std::vector<std::pair<std::string, std::string>>;
using util::Json;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string LEAD = "claude-kiv hook: ";

const Argv IDLE = api({"state", "idle", "tavo", "--session-id", SID});
const Argv IDLE_PAYLOAD = api({"state", "idle", "tavo", "--session-id", SID, "--payload-stdin"});
const Argv SPAN = api({"state", "busy", "tavo", "--session-id", SID, "--payload-stdin", "--mid"});
const Argv IO_EVENTS = api({"io-events", "tavo", "--session-id", SID, "--after", "0", "--json"});

// A perched endpoint tavo whose sid carrier proves this session, with its transcript.
struct World {
  ProcessHarness h;
  std::string transcript = h.root() + "/transcript.jsonl";
  std::string drop = h.root() + "/.claude/tavo-commune.md";

  World() {
    put_state("state/session/tavo.sid", SID);
    script(Json::array());
  }
  // The rules first, then a core with no io-events to tell of.
  void script(Json rules) {
    rules.push_back(rule(IO_EVENTS, R"({"events":[]})"));
    h.script(rules);
  }
  static void put(const std::string& path, const std::string& text) {
    testing_support::put_file(path, text);
  }
  void put_state(const std::string& rel, const std::string& text) const { h.put_state(rel, text); }
  std::string state(const std::string& rel) const { return h.state(rel); }
  void append(const std::string& text) const { platform::append_file(transcript, text); }

  testing_support::RunResult hook(const std::string& event, Json extra = Json::object(),
                                  Env env = {{"KIV_ENDPOINT_ID", "tavo"}}) {
    Json p = {{"session_id", SID},
              {"transcript_path", transcript},
              {"cwd", h.root()},
              {"hook_event_name", event}};
    for (auto& [k, v] : extra.items()) p[k] = v;
    return h.run({"hook", event}, util::dump_compact(p), env);
  }
  // The core calls so far (argv and standard input), forgotten once read.
  std::vector<std::pair<Argv, std::string>> take_calls() { return h.take_kiv_calls(); }
};

using Calls = std::vector<std::pair<Argv, std::string>>;

// The core out, as the stand-in plays it: the rules it answers by, and what the hook's
// environment adds to hide it.
struct Outage {
  std::string name;
  Json rules;
  Env env;
};

// No core on PATH at all.
Outage no_core(const std::string& name) {
  return {name, Json::array(), {{"PATH", "/nonexistent-folder"}}};
}

// A core whose answer to `argv` never ends: the hook stops reading it at its output cap.
Outage endless_answer(const std::string& name, const Argv& argv) {
  Json endless = rule(argv, "");
  endless["endless"] = true;
  return {name, Json::array({endless}), {}};
}

// The endpoint's environment during the outage.
Env env_during(const Outage& outage) {
  Env env = {{"KIV_ENDPOINT_ID", "tavo"}};
  env.insert(env.end(), outage.env.begin(), outage.env.end());
  return env;
}

TEST(TurnEnd, StopReportsOnlyTheTurnsNewText) {
  World w;
  w.put(w.transcript, fixture("turn-with-history.jsonl"));
  auto r = w.hook("Stop");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The first look skips the history: only the closing text, on standard input.
  EXPECT_EQ(w.take_calls(), (Calls{{IO_EVENTS, ""}, {IDLE_PAYLOAD, "closing text"}}));
  w.append(fixture("next-turn.jsonl"));
  w.hook("Stop");
  EXPECT_EQ(
      w.take_calls(),
      (Calls{{IO_EVENTS, ""},
             {IDLE_PAYLOAD, "checking the frames contract before I answer\nThe heals are in."}}));
  // Nothing new: the plain idle mark, after the settle wait.
  w.hook("Stop");
  EXPECT_EQ(w.take_calls(), (Calls{{IO_EVENTS, ""}, {IDLE, ""}}));
}

TEST(TurnEnd, AnUnfinishedLineWaitsTheSettleTimeAndIsNotReported) {
  World w;
  w.put(w.transcript, fixture("turn-with-history.jsonl"));
  w.hook("Stop");
  w.take_calls();
  const std::string cursor = w.state("state/digest/tavo.pos");
  const std::string half = lines_of(fixture("next-turn.jsonl"))[1];
  w.append(half.substr(0, half.size() / 2));
  const auto t0 = std::chrono::steady_clock::now();
  w.hook("Stop");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  EXPECT_EQ(w.take_calls(), (Calls{{IO_EVENTS, ""}, {IDLE, ""}}));
  EXPECT_EQ(w.state("state/digest/tavo.pos"), cursor);
  w.append(half.substr(half.size() / 2) + "\n");
  w.hook("Stop");
  EXPECT_EQ(
      w.take_calls(),
      (Calls{{IO_EVENTS, ""}, {IDLE_PAYLOAD, "checking the frames contract before I answer"}}));
}

TEST(TurnEnd, ARefusedPayloadFallsBackToThePlainIdleMark) {
  World w;
  const std::string refusal = "error: unexpected argument '--payload-stdin' found";
  w.script(Json::array({rule(IDLE_PAYLOAD, "", refusal + "\n", 2)}));
  w.put(w.transcript, fixture("turn-with-history.jsonl"));
  const auto r = w.hook("Stop");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(w.take_calls(), (Calls{{IO_EVENTS, ""}, {IDLE_PAYLOAD, "closing text"}, {IDLE, ""}}));
  EXPECT_EQ(r.err, LEAD + "AGENT_OUTPUT payload report REFUSED for tavo (" + refusal +
                       ") — re-marking idle WITHOUT the payload so the endpoint does not strand "
                       "ACTIVE; no IO event is published for this turn\n");
}

// The cursor moves past the agent's text only once the core answered for it: a core that could
// not start or was ended never had it, and the next report sends it; a refusal was an answer.
TEST(TurnEnd, AgentTextTheCoreNeverHadIsSentByTheNextReport) {
  const std::string batch = "checking the frames contract before I answer\nThe heals are in.";
  struct Row {
    Outage outage;
    std::string event;
    bool taken;
  };
  const std::vector<Row> rows = {
      {no_core("NoCoreToStart"), "Stop", false},
      {endless_answer("EndedAtItsOutputCap", IDLE_PAYLOAD), "Stop", false},
      {endless_answer("SpanEndedAtItsOutputCap", SPAN), "PreToolUse", false},
      {{"Refused", Json::array({rule(IDLE_PAYLOAD, "", "no payloads\n", 2)}), {}}, "Stop", true},
  };
  const Json tool = {{"tool_name", "Bash"}, {"tool_input", Json::object()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.outage.name);
    World w;
    w.put(w.transcript, fixture("turn-with-history.jsonl"));
    w.hook("Stop");
    w.append(fixture("next-turn.jsonl"));
    w.script(row.outage.rules);
    const auto failed =
        w.hook(row.event, row.event == "Stop" ? Json::object() : tool, env_during(row.outage));
    EXPECT_EQ(failed.exit_code, 0);
    EXPECT_NE(failed.err.find(row.taken ? " REFUSED for tavo (" : " NOT TAKEN for tavo ("),
              std::string::npos)
        << failed.err;
    w.script(Json::array());
    w.take_calls();
    w.hook("Stop");
    std::vector<std::string> sent;
    for (const auto& [argv, in] : w.take_calls()) {
      if (!in.empty()) sent.push_back(in);
    }
    EXPECT_EQ(sent, row.taken ? std::vector<std::string>{} : std::vector<std::string>{batch});
  }
}

// Through an outage each hook reads only the lines new since the last one: what the core has not
// taken is kept aside, so each commune goes to the drop once however many hooks follow, and the
// first report with the core back sends every text once, in order.
TEST(TurnEnd, AnOutageReadsEachLineOnceAndDispatchesEachCommuneOnce) {
  struct Row {
    Outage outage;
    int hooks;
  };
  const std::vector<Row> rows = {
      {no_core("NoCore"), 300},
      {endless_answer("SpanNeverAnswered", SPAN), 4},
  };
  const Json tool = {{"tool_name", "Bash"}, {"tool_input", Json::object()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.outage.name);
    World w;
    w.put(w.transcript, fixture("turn-with-history.jsonl"));
    w.hook("Stop");
    w.script(row.outage.rules);
    const Env env = env_during(row.outage);
    std::vector<std::string> texts, communes, dropped;
    for (int i = 0; i < row.hooks; ++i) {
      if (i % 3 == 0) {
        texts.push_back("text-" + util::pad_number(static_cast<std::uint64_t>(i), 3));
        w.append(testing_support::assistant_text_line(texts.back()));
      }
      if (i % 50 == 1) {
        communes.push_back("note " + std::to_string(i));
        w.append(testing_support::assistant_text_line(">>commune<< " + communes.back()));
      }
      const auto r = w.hook("PreToolUse", tool, env);
      ASSERT_EQ(r.exit_code, 0);
      ASSERT_NE(r.err.find(" NOT TAKEN for tavo ("), std::string::npos) << r.err;
      // The core's watcher takes each drop as it appears.
      if (const auto drop = platform::read_file(w.drop)) {
        dropped.push_back(*drop);
        platform::remove_file(w.drop);
      }
    }
    EXPECT_EQ(dropped, communes);
    if (row.outage.name == "NoCore") {
      const auto r = w.hook("Stop", Json::object(), env);
      EXPECT_NE(r.err.find(LEAD + "commune-frame poll NOT MADE for tavo — kiv was not found on "
                                  "PATH; a recharge ingested this turn will not fire"),
                std::string::npos)
          << r.err;
    }
    w.script(Json::array());
    w.take_calls();
    w.hook("Stop");
    w.hook("Stop");
    std::vector<std::string> sent;
    for (const auto& [argv, in] : w.take_calls()) {
      if (!in.empty()) sent.push_back(in);
    }
    EXPECT_EQ(sent, std::vector<std::string>{util::join(texts, "\n")});
    EXPECT_EQ(w.state("state/digest/tavo.unsent"), "");
    EXPECT_FALSE(platform::exists(w.drop));
  }
}

TEST(TurnEnd, ACoreThatAnswersTheFramePollWithNothingIsSaidSo) {
  for (const std::string answer : {"", "\n"}) {
    World w;
    w.script(Json::array({rule(IO_EVENTS, answer)}));
    w.put(w.transcript, fixture("turn-with-history.jsonl"));
    const auto r = w.hook("Stop");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              LEAD + "commune-frame poll for tavo answered nothing — treating as no frames\n");
    EXPECT_EQ(w.take_calls(), (Calls{{IO_EVENTS, ""}, {IDLE_PAYLOAD, "closing text"}}));
  }
}

TEST(TurnEnd, InsideTheQuietWindowStopSendsASpanAndRecordsTheStop) {
  World w;
  const std::string now = std::to_string(platform::now_ms());
  w.put_state("state/clearing/tavo.latch", "v1 " + now + " 0");
  w.put(w.transcript, fixture("turn-with-history.jsonl"));
  const auto r = w.hook("Stop");
  EXPECT_EQ(w.take_calls(), (Calls{{SPAN, "closing text"}}));
  EXPECT_EQ(w.state("state/clearing/tavo.latch"), "v1 " + now + " 1");
  EXPECT_EQ(r.err, LEAD +
                       "Stop idle mark SUPPRESSED for tavo — across-clear quiet window; the "
                       "endpoint stays BUSY so inbound spools for the post-clear session (the "
                       "turn's authored text still went out as a mid-turn span, so outbound "
                       "is not suppressed)\n");
  // An empty batch sends no state call at all, and the line does not claim a span.
  const auto quiet = w.hook("Stop");
  EXPECT_EQ(w.take_calls(), Calls{});
  EXPECT_EQ(quiet.err, LEAD +
                           "Stop idle mark SUPPRESSED for tavo — across-clear quiet window; the "
                           "endpoint stays BUSY so inbound spools for the post-clear session (the "
                           "turn authored no new text, so no span was sent)\n");
  // A span the core refuses is said to be unpublished.
  w.append(testing_support::assistant_text_line("one more word"));
  w.script(Json::array({rule(SPAN, "", "span store full\n", 2)}));
  const auto refused = w.hook("Stop");
  EXPECT_NE(refused.err.find("(the core REFUSED the turn's authored text as a mid-turn span, so "
                             "it was not published)\n"),
            std::string::npos)
      << refused.err;
}

TEST(TurnEnd, ACommuneTextBecomesTheDropArmsOnceAndIsNeverPublished) {
  World w;
  w.put_state("state/digest/tavo.pos", "v1 0 " + w.transcript);
  w.put(w.transcript, fixture("commune-wake.jsonl"));
  const auto r = w.hook("Stop");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(platform::read_file(w.drop), "status done\n!!wake!! wire the branch !!wake!!");
  // Whole, through a temporary sibling that is gone again.
  EXPECT_EQ(platform::list_dir(w.h.root() + "/.claude"),
            std::vector<std::string>{"tavo-commune.md"});
  EXPECT_EQ(w.state("state/wake/tavo.park"), "wire the branch");
  const auto calls = w.take_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first,
            (Argv{"send", "--from", "tavo", "tavo", "--json-payload",
                  R"({"wake_arm":"v1","directive":"wire the branch"})", "--force-native"}));
  // The same Stop already holds the window: the turn's other text goes out as a span only.
  EXPECT_EQ(calls[1], (std::pair<Argv, std::string>{SPAN, "Handing over now."}));
  EXPECT_NE(w.state("state/clearing/tavo.latch").find(" 1"), std::string::npos);
  // The drop leg of later hooks does not arm the same drop again.
  w.hook("PostToolUse", {{"tool_name", "Write"}});
  w.hook("Stop");
  for (const auto& [argv, in] : w.take_calls()) {
    EXPECT_NE(argv[0], "send");
    EXPECT_EQ(in.find(">>commune<<"), std::string::npos);
  }
}

TEST(TurnEnd, CommuneFramesArmFromTheNewestFreshOneOnly) {
  World w;
  const std::uint64_t start = platform::now_ms() - 60000;
  w.put_state("state/session/tavo.started", std::to_string(start));
  const auto frame = [](int seq, std::uint64_t at, const std::string& payload, bool cut = false) {
    return Json{
        {"kind", "COMMUNE"}, {"seq", seq}, {"at_ms", at}, {"payload", payload}, {"truncated", cut}};
  };
  const Json events = Json::array({
      frame(1, start - 5000, "!!wake!! replayed history !!wake!!"),
      frame(2, start + 10, "!!wake!! cut short !!wake!!", true),
      frame(3, start + 20, "Source: echo-commune\n!!wake!! summary !!wake!!"),
      frame(4, start + 40, "!!wake!! the newest !!wake!!"),
      frame(5, start + 30, "!!wake!! fresh but older !!wake!!"),
  });
  w.script(Json::array({rule(IO_EVENTS, util::dump_compact(Json{{"events", events}}))}));
  const auto r = w.hook("Stop");
  EXPECT_EQ(w.state("state/wake/tavo.park"), "the newest");
  std::size_t arms = 0;
  for (const auto& [argv, in] : w.take_calls()) arms += argv[0] == "send";
  EXPECT_EQ(arms, 1u);
  const auto logs = lines_of(r.err);
  ASSERT_EQ(logs.size(), 6u) << r.err;
  EXPECT_NE(logs[1].find("commune frame for tavo is TRUNCATED"), std::string::npos);
  EXPECT_NE(logs[2].find("COMMUNE frame for tavo was authored by echo-commune"), std::string::npos);
  EXPECT_NE(logs[3].find("1 COMMUNE frame(s) for tavo refused as older than this session"),
            std::string::npos);
  EXPECT_NE(logs[4].find("recharge detected in an ingested COMMUNE frame for tavo at seq 4"),
            std::string::npos);
  EXPECT_NE(logs[5].find("Stop idle mark SUPPRESSED for tavo"), std::string::npos);
}

TEST(TurnEnd, BehindTheSessionLimitBannerTheEndpointStaysBusy) {
  World w;
  w.put(w.transcript, fixture("session-limit-banner.jsonl"));
  // Claude Code 2.1.x names the member `error`.
  for (const std::string member : {"error_type", "error"}) {
    const std::string type = member == "error" ? "rate_limit" : "server_error";
    const auto r = w.hook("StopFailure", {{member, type}});
    EXPECT_EQ(r.err, LEAD + "STOP_FAILURE error_type=\"" + type + "\" sid_in_payload=true\n" +
                         LEAD +
                         "STOP_FAILURE session-limit banner — endpoint stays busy; the digest "
                         "watcher marks idle at reset+60s (deliveries stay spooled meanwhile)\n");
  }
  const auto r = w.hook("Notification", {{"notification_type", "idle_prompt"}});
  EXPECT_NE(r.err.find("NOTIFICATION idle_prompt tavo inside its session-limit window — idle "
                       "mark SKIPPED"),
            std::string::npos);
  EXPECT_EQ(w.take_calls(), Calls{});
}

// The record that answers sits at the start of a transcript several read chunks long, behind
// CRLF lines and a line longer than a chunk: the banner is still found by the heals, and a
// first look still reports the last agent text.
TEST(TurnEnd, ARecordFarBackIsFoundThroughTheWholeTail) {
  std::string tail = std::string(3 * hook::TAIL_CHUNK, 'x') + "\n";
  while (tail.size() < 5 * hook::TAIL_CHUNK) {
    tail += R"({"type":"user","message":{"role":"user","content":"go on"}})"
            "\r\n";
  }
  World w;
  w.put(w.transcript, fixture("session-limit-banner.jsonl") + tail);
  auto r = w.hook("StopFailure", {{"error_type", "rate_limit"}});
  EXPECT_NE(r.err.find("STOP_FAILURE session-limit banner"), std::string::npos) << r.err;
  r = w.hook("Notification", {{"notification_type", "idle_prompt"}});
  EXPECT_NE(r.err.find("inside its session-limit window"), std::string::npos) << r.err;
  EXPECT_EQ(w.take_calls(), Calls{});

  World fresh;
  const std::string complete =
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"far back"}]}})"
      "\n" +
      tail;
  fresh.put(fresh.transcript, complete + R"({"type":"user",)");
  fresh.hook("Stop");
  EXPECT_EQ(fresh.take_calls(), (Calls{{IO_EVENTS, ""}, {IDLE_PAYLOAD, "far back"}}));
  EXPECT_EQ(fresh.state("state/digest/tavo.pos"),
            "v1 " + std::to_string(complete.size()) + " " + fresh.transcript);
}

TEST(TurnEnd, OtherwiseTheHealsMarkIdle) {
  World w;
  w.put(w.transcript, fixture("session-limit-mentioned.jsonl"));
  w.put_state("state/clearing/tavo.latch", "v1 1 0");
  auto r = w.hook("StopFailure", {{"error_type", "server_error"}});
  EXPECT_EQ(
      lines_of(r.err),
      (std::vector<std::string>{
          LEAD + "STOP_FAILURE error_type=\"server_error\" sid_in_payload=true",
          LEAD + "RECEIVE_HEAL (StopFailure) — state idle tavo --session-id " + SID,
          LEAD + "RECEIVE_HEAL (StopFailure) also DROPS tavo's across-clear latch — this "
                 "heal marks the endpoint idle, and a latch may never outlive an idle mark"}));
  EXPECT_EQ(w.state("state/clearing/tavo.latch"), "");
  EXPECT_EQ(w.take_calls(), (Calls{{IDLE, ""}}));
  // A transcript that is gone never blocks a heal; an interrupt heals, another failure only logs.
  w.hook("StopFailure", {{"transcript_path", w.h.root() + "/missing.jsonl"}});
  w.hook("PostToolUseFailure", {{"is_interrupt", true}});
  w.hook("PostToolUseFailure", {{"is_interrupt", "true"}});
  w.hook("Notification", {{"notification_type", "idle_prompt"}});
  w.hook("Notification", {{"notification_type", "permission_prompt"}});
  EXPECT_EQ(w.take_calls(), (Calls{{IDLE, ""}, {IDLE, ""}, {IDLE, ""}}));
  w.hook("SessionEnd");
  EXPECT_EQ(w.take_calls(), (Calls{{api({"session-end", "tavo", "--session-id", SID}), ""}}));
  // Not hosted and unknown to the core: the skip line, no idle mark.
  r = w.hook("StopFailure", {{"error_type", "x"}}, {});
  EXPECT_NE(r.err.find("RECEIVE_HEAL_SKIP (StopFailure) — id=\"\" sid_empty=false"),
            std::string::npos);
}

TEST(TurnEnd, BadTranscriptsAndARefusingCoreStillEndQuietly) {
  World w;
  // A core that refuses every call.
  w.script(
      Json::array({{{"tool", "kiv"}, {"args", Json::array()}, {"stderr", "DOWN\n"}, {"exit", 1}}}));
  // Missing, then empty, then garbage cursor over a transcript that is not UTF-8.
  for (const std::string& text : {std::string(), std::string("\n\n")}) {
    if (!text.empty()) w.put(w.transcript, text);
    const auto r = w.hook("Stop");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
  }
  w.put_state("state/digest/tavo.pos", "\x01\x02 not a cursor");
  w.put(w.transcript, fixture("not-utf8.jsonl"));
  const auto r = w.hook("Stop");
  EXPECT_EQ(r.exit_code, 0);
  const auto calls = w.take_calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[calls.size() - 2],
            (std::pair<Argv, std::string>{IDLE_PAYLOAD, "caf\xEF\xBF\xBD au lait"}));
  EXPECT_EQ(calls.back().first, IDLE);
  // The cursor counts the file's own bytes.
  EXPECT_EQ(w.state("state/digest/tavo.pos"),
            "v1 " + std::to_string(fixture("not-utf8.jsonl").size()) + " " + w.transcript);
  EXPECT_NE(r.err.find("commune-frame poll REFUSED for tavo — DOWN"), std::string::npos);
}

}  // namespace hook_events_turn_end_test
