/*
 * Checks the hook's turn helpers against RecordingEnv, whose ops, effects, logs and core_argvs
 * show what was run and logged, and in what order. They cover which prompts count as the user's
 * own words, and how a busy mark carries that text on standard input and falls back when the core
 * refuses it. They also cover how hint and now-signal answers become blocks, and the fixed notice
 * texts.
 */
#include "hook/legs/turn_signals.h"

#include <gtest/gtest.h>

#include "hook/context/reachability.h"
#include "support/recording_env.h"

namespace hook_legs_turn_signals_test {

using testing_support::CoreAnswer;
using testing_support::RecordingEnv;
using Argv = hook::Args;

// The plain busy mark; other tests append flags to copies of it to build the argv they expect.
const Argv BUSY = {"api", "--adapter", "claude-kiv", "state", "busy", "tavo", "--session-id", "s"};

TEST(TurnSignals, OnlyTheUsersOwnWordsAreUserText) {
  // A prompt whose whole non-blank content is markup gives no user text, even when an element
  // holds words, as the EVENT row shows. Blank and empty prompts give none too.
  for (const char* p : {"<msg from=\"x\"/>", "<wake/>", "  <EVENT type=\"msg\">x</EVENT>", " \n\t ",
                        "", "  <msg from=\"a\" id=\"7\"/>\n"}) {
    EXPECT_EQ(hook::user_text_of_prompt(p), std::nullopt) << p;
  }
  // User text comes back exactly as given, whitespace and all, and markup followed by words counts
  // as user text.
  EXPECT_EQ(hook::user_text_of_prompt("  hello \n"), "  hello \n");
  EXPECT_EQ(hook::user_text_of_prompt("<wake/> now"), "<wake/> now");
}

// A background task's or subagent's result comes back as a prompt Claude Code makes itself.
TEST(TurnSignals, TheHostsOwnPromptsAreNoUserText) {
  // Host prompts open, after any leading whitespace, with a complete task-notification or
  // agent-message tag, with or without attributes.
  for (const char* p : {"<task-notification>\n<task-id>b1</task-id>\n</task-notification>",
                        "\n <agent-message from=\"explore\">\ndone\n</agent-message>",
                        "<agent-message>done</agent-message>"}) {
    EXPECT_TRUE(hook::is_host_prompt(p)) << p;
    EXPECT_EQ(hook::user_text_of_prompt(p), std::nullopt) << p;
  }
  // The tag must open the prompt and be spelled and closed exactly. A mid-sentence mention, a
  // plural name or a tag missing its ">" is ordinary text, returned unchanged.
  for (const char* p : {"what does <task-notification> mean?", "<task-notifications> list",
                        "<agent-messages/>", "<task-notification"}) {
    EXPECT_FALSE(hook::is_host_prompt(p)) << p;
    EXPECT_EQ(hook::user_text_of_prompt(p), p) << p;
  }
}

TEST(TurnSignals, UserTextRidesOnStandardInputAndARefusalFallsBackToThePlainMark) {
  RecordingEnv env;
  // With user text the busy mark gains --payload-stdin, and the text goes on standard input
  // untrimmed.
  hook::mark_busy_with_user_input(env, "tavo", "s", " hello ");
  Argv with_payload = BUSY;
  with_payload.push_back("--payload-stdin");
  ASSERT_EQ(env.core_argvs(), std::vector<Argv>{with_payload});
  EXPECT_EQ(env.effects[0].run.stdin_text, " hello ");

  RecordingEnv refused;
  // When the payload run answers with exit 3 and an AUTH_REFUSED line, the helper logs the refusal
  // with that reason. It then runs the plain busy mark again, with no standard input, giving run,
  // log, run.
  refused.answers = {CoreAnswer{with_payload, "", "AUTH_REFUSED: no\n", 3}};
  hook::mark_busy_with_user_input(refused, "tavo", "s", "hello");
  EXPECT_EQ(refused.ops(), (std::vector<std::string>{"run", "log", "run"}));
  EXPECT_EQ(refused.core_argvs()[1], BUSY);
  EXPECT_FALSE(refused.effects[2].run.stdin_text);
  EXPECT_EQ(refused.logs[0],
            "claude-kiv hook: USER_INPUT payload report REFUSED for tavo (AUTH_REFUSED: no) — "
            "re-marking busy WITHOUT the payload so inbound still spools; no IO event is "
            "published for this turn");

  RecordingEnv stub;
  // Markup-only text is not user text, so only the plain mark runs, once, with nothing on standard
  // input.
  hook::mark_busy_with_user_input(stub, "tavo", "s", "<msg from=\"x\"/>");
  EXPECT_EQ(stub.core_argvs(), std::vector<Argv>{BUSY});
  EXPECT_FALSE(stub.effects[0].run.stdin_text);
}

TEST(TurnSignals, HintBlockTakesTheFirstNonBlankLineAfterTheFraming) {
  // The first non-blank line is kept, trimmed, with everything up to and including its first "-->"
  // dropped; later arrows stay. If nothing follows the arrow on that line, the block is empty even
  // when later lines hold text.
  const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
      {std::nullopt, ""},
      {"   \n  ", ""},
      {"Tip: something useful", "<zaru_hint>\nTip: something useful\n</zaru_hint>\n"},
      {"\r\n  [kiv hint] --> use /zaru:send \r\nlater",
       "<zaru_hint>\nuse /zaru:send\n</zaru_hint>\n"},
      {"framing -->   \nlater text", ""},
      {"a --> b --> c", "<zaru_hint>\nb --> c\n</zaru_hint>\n"},
  };
  for (const auto& [answer, want] : rows) EXPECT_EQ(hook::hint_block(answer), want);
}

TEST(TurnSignals, TurnTextIsTrimmedAndCutByCharacters) {
  EXPECT_EQ(hook::cap_turn_text("  hello  "), "hello");
  std::string wide;
  // 4001 two-byte characters make 8002 bytes. The cap keeps 4000 characters, which is 8000 bytes,
  // so the cut falls between characters.
  for (int i = 0; i < 4001; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(hook::cap_turn_text(wide), wide.substr(0, 8000));
  EXPECT_EQ(hook::describe_authored_text(""), "(not passed)");
  // Characters are counted, not bytes: a, quote, é and line feed make 4. The quote and line feed
  // are escaped in the quoted form.
  EXPECT_EQ(hook::describe_authored_text("a\"\xC3\xA9\n"), "(4 chars)=\"a\\\"\xC3\xA9\\n\"");
}

TEST(TurnSignals, NowSignalPassesOnlyTheGivenSidesAndLogsThemOnlyWhenTracing) {
  // The base now-signal argv; an empty user-input or agent-output side adds no flag.
  const Argv base = {"api",  "--adapter", "claude-kiv", "now-signal",
                     "tavo", "--session", "s",          "--spec-manifest"};
  RecordingEnv quiet;
  // A blank answer gives an empty signal, and without ZARU_HOOK_TRACE nothing is logged.
  quiet.answers = {CoreAnswer{base, "  \n"}};
  EXPECT_EQ(hook::now_signal(quiet, "tavo", "s", "UserPromptSubmit", "", ""), "");
  EXPECT_EQ(quiet.core_argvs(), std::vector<Argv>{base});
  EXPECT_TRUE(quiet.logs.empty());

  RecordingEnv traced;
  // Even a blank ZARU_HOOK_TRACE turns tracing on. The authored-text log comes before the run, and
  // the answer is trimmed.
  traced.vars["ZARU_HOOK_TRACE"] = " ";
  traced.answers = {CoreAnswer{base, " <now>x</now>\n"}};
  EXPECT_EQ(hook::now_signal(traced, "tavo", "s", "PreToolUse", "", "checking"), "<now>x</now>");
  Argv with_agent = base;
  with_agent.insert(with_agent.end(), {"--agent-output", "checking"});
  EXPECT_EQ(traced.core_argvs(), std::vector<Argv>{with_agent});
  EXPECT_EQ(traced.ops(), (std::vector<std::string>{"log", "run"}));
  EXPECT_EQ(traced.logs[0],
            "claude-kiv hook: now-signal authored text for tavo (PreToolUse) — user-input: (not "
            "passed); agent-output: (8 chars)=\"checking\"");
}

TEST(TurnSignals, NoticesHaveTheirFixedTexts) {
  EXPECT_EQ(hook::reachability_notice(hook::ReachabilityKind::AgentSpawn),
            "<kiv_reachability_notice>\nYou have an active kiv perch. Launch this Agent with "
            "run_in_background: true so you stay reachable for incoming messages while it "
            "works.\n</kiv_reachability_notice>");
  EXPECT_EQ(hook::stub_note(),
            "<zaru_stub_note>This message stub's body was already delivered, at an earlier "
            "prompt or tool call (deliveries coalesce) — nothing new; continue.</zaru_stub_note>");
}

}  // namespace hook_legs_turn_signals_test
