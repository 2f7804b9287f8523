// The command entry as Claude Code and the core meet it: argv, stdin, exit status, output.
#include <gtest/gtest.h>

#include <algorithm>

#include "hook/events/dispatch.h"
#include "platform/platform.h"
#include "support/harness.h"

namespace main_entry_process_test {

using testing_support::ProcessHarness;

TEST(EntryProcess, VersionAndHelp) {
  ProcessHarness h;
  for (const char* form : {"version", "--version", "-V"}) {
    const auto r = h.run({form});
    EXPECT_EQ(r.exit_code, 0) << form;
    EXPECT_EQ(r.out, "claude-kiv 0.41.3\n") << form;
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-h"}, {"--help"}}) {
    const auto r = h.run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("usage: claude-kiv"), std::string::npos);
  }
  // Input the program never reads fails the writer's write; it must not end the writer.
  const auto unread = h.run({"--version"}, std::string(1 << 20, 'x'));
  EXPECT_EQ(unread.out, "claude-kiv 0.41.3\n");
}

TEST(EntryProcess, StaleDispatchIsQuietAndUnknownWordsAreLoud) {
  ProcessHarness h;
  for (const auto& event : hook::CC_HOOK_EVENTS) {
    const auto r = h.run({std::string(event.name)}, "{\"session_id\":\"s\"}");
    EXPECT_EQ(r.exit_code, 0) << event.name;
    EXPECT_EQ(r.out + r.err, "") << event.name;
  }
  EXPECT_TRUE(h.calls().empty());
  for (const char* word : {"digset", "sessionstart", "help", ""}) {
    const auto r = h.run({word});
    EXPECT_NE(r.exit_code, 0) << word;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(std::string("\"") + word + "\""), std::string::npos) << r.err;
  }
  EXPECT_NE(h.run({"\xff\xfe"}).exit_code, 0);
}

TEST(EntryProcess, HookGuardStandsDownInPsycheRuns) {
  ProcessHarness h;
  const std::string payload =
      R"({"session_id":"s","agent_id":"a1","agent_type":"Explore","cwd":"/p"})";
  const auto r =
      h.run({"hook", "SubagentStart"}, payload,
            {{"KIV_PSYCHE_TURN", "1"}, {"KIV_ENDPOINT_ID", "tavo"}, {"ZARU_HOOK_TRACE", "1"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_TRUE(h.calls().empty());
  EXPECT_FALSE(platform::exists(h.path(".kiv-claude")));
}

// Standing down still takes the whole payload: Claude Code's write of a large one must not fail.
TEST(EntryProcess, PsycheRunsStillTakeTheirPayload) {
  ProcessHarness h;
  platform::ProcessSpec spec;
  spec.program = testing_support::claude_kiv_path();
  spec.args = {"hook", "UserPromptSubmit"};
  spec.env_set = {{"KIV_PSYCHE_TURN", "1"}, {"HOME", h.home()}, {"USERPROFILE", h.home()}};
  platform::Child child(spec);
  ASSERT_TRUE(child.started()) << child.start_error();
  EXPECT_TRUE(child.write("{\"prompt\":\"" + std::string(4 * 1024 * 1024, 'p') + "\"}"));
  std::string out, err;
  EXPECT_EQ(child.finish(out, err), 0);
  EXPECT_EQ(out + err, "");
}

// A payload that cannot be read is said once, in one line of its own, whatever the event; the
// handler then runs on nothing and adds no second complaint about the same payload.
TEST(EntryProcess, ABrokenPayloadIsSaidOnceForEveryEvent) {
  ProcessHarness h;
  const std::string lead = "claude-kiv hook: payload of ";
  const std::string degraded = " \xe2\x80\x94 read as an empty payload";
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"{not json", " is not JSON"},
      {"", " is not JSON"},
      {"[1,2]", " is JSON but not an object"},
  };
  // These handlers have nothing else to say of an empty payload.
  const std::vector<std::string> quiet = {"SessionStart", "PreToolUse", "Stop"};
  for (const auto& event : hook::CC_HOOK_EVENTS) {
    const std::string name(event.name);
    for (const auto& [payload, what] : payloads) {
      const auto r = h.run({"hook", name}, payload, {{"CLAUDE_ENV_FILE", h.root() + "/env.sh"}});
      EXPECT_EQ(r.exit_code, 0) << name;
      const std::string line = lead + name + what + degraded;
      const auto lines = testing_support::lines_of(r.err);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << name << "\n" << r.err;
      EXPECT_EQ(r.err.find("session_id"), std::string::npos) << name << "\n" << r.err;
      if (std::find(quiet.begin(), quiet.end(), name) != quiet.end()) {
        EXPECT_EQ(r.err, line + "\n") << name;
      }
    }
  }
}

// A settings entry with no event or a mistyped one still succeeds toward Claude Code, and says
// in one line what it was given and which names it knows.
TEST(EntryProcess, AHookWithoutAKnownEventSaysWhatItGot) {
  ProcessHarness h;
  std::string known;
  for (const auto& e : hook::CC_HOOK_EVENTS) {
    known += (known.empty() ? " " : ", ") + std::string(e.name);
  }
  const std::string tail = " — nothing was done; the events known are" + known +
                           " (names are matched exactly, letter case included)\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"hook"}, "no event name was given"},
      {{"hook", "sessionstart"}, "unknown event \"sessionstart\""},
      {{"hook", ""}, "unknown event \"\""},
      {{"hook", "Session\nStart"}, "unknown event \"Session\\nStart\""},
  };
  for (const auto& [args, given] : rows) {
    const auto r = h.run(args, "{\"session_id\":\"s\"}");
    EXPECT_EQ(r.exit_code, 0) << given;
    EXPECT_EQ(r.out, "") << given;
    EXPECT_EQ(r.err, "claude-kiv hook: " + given + tail);
  }
  EXPECT_TRUE(h.calls().empty());
  const auto log = platform::read_file(h.path(".kiv-claude/hook-trace.log")).value_or("");
  EXPECT_NE(log.find("claude-kiv hook: unknown event \"sessionstart\"" + tail), std::string::npos)
      << log;
}

TEST(EntryProcess, HookSurvivesAnyPayload) {
  ProcessHarness h;
  std::string huge = "{\"session_id\":\"s\",\"prompt\":\"";
  huge.append(10 * 1024 * 1024, 'p');
  huge += "\"}";
  const std::vector<std::string> payloads = {"",
                                             "not json",
                                             "[1,2]",
                                             "{\"session_id\":5,\"cwd\":null}",
                                             "{\"prompt\":\"a\xff\xc3\"}",
                                             "{\"session_id\":\"s\"}\n{\"second\":1}",
                                             huge};
  for (const char* event : {"SessionStart", "Stop", "FutureEvent"}) {
    for (const auto& p : payloads) {
      const auto r = h.run({"hook", event}, p);
      EXPECT_EQ(r.exit_code, 0) << event << " " << p.substr(0, 40);
      EXPECT_EQ(r.out, "") << event << " " << p.substr(0, 40);
    }
  }
  EXPECT_EQ(h.run({"hook"}, "{}").exit_code, 0);
}

}  // namespace main_entry_process_test
