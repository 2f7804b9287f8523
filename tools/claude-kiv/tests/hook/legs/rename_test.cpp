/*
 * Tests the rename payload builder and the leg that sends it. Against a recording environment, a
 * rename is sent at most once per session, and a marker file stores which session has already had
 * one.
 */
#include "hook/legs/rename.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace hook_legs_rename_test {

using testing_support::RecordingEnv;

TEST(Rename, Payload) {
  struct Row {
    std::string name, colour;
    bool emit;
    std::string want;
  };
  // The colour is trimmed and left out when blank, "emit":"now" appears only when emit is set, and
  // the name is kept as given with its quote and backslash escaped.
  const std::vector<Row> rows = {
      {"tavo @ NODE", "purple", true,
       R"({"rename":"v1","name":"tavo @ NODE","color":"purple","emit":"now"})"},
      {"tavo @ NODE", " \n", false, R"({"rename":"v1","name":"tavo @ NODE"})"},
      {"tavo @ NODE", "", true, R"({"rename":"v1","name":"tavo @ NODE","emit":"now"})"},
      {" a\"b\\c ", " teal\n", false, R"({"rename":"v1","name":" a\"b\\c ","color":"teal"})"},
  };
  for (const auto& r : rows) EXPECT_EQ(hook::rename_payload(r.name, r.colour, r.emit), r.want);
}

TEST(Rename, SpawnRenameOncePerSession) {
  const hook::Args send = {
      "send",           "--from",
      "tavo",           "tavo",
      "--json-payload", R"({"rename":"v1","name":"tavo @ NODE","color":"purple","emit":"now"})",
      "--force-native"};
  struct Row {
    std::string name;
    std::optional<std::string> marker, session_name;
    bool sends;
  };
  // The marker is compared trimmed, so " s1\n" counts as session s1 and sends nothing; a missing
  // or blank session name also sends nothing.
  const std::vector<Row> rows = {
      {"first", std::nullopt, "tavo @ NODE", true},
      {"other session", "s0", "tavo @ NODE", true},
      {"same session", " s1\n", "tavo @ NODE", false},
      {"no name", std::nullopt, std::nullopt, false},
      {"blank name", std::nullopt, "  ", false},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    env.option_cache = "claude-kiv";
    // The colour comes from this adapter answer, and its trailing newline never reaches the
    // payload.
    env.answers.push_back({{"adapter", "get-string", "claude-kiv", "session_color"}, "purple\n"});
    if (r.marker) env.state["state/session/tavo.colored"] = *r.marker;
    if (r.session_name) env.vars["KIV_SESSION_NAME"] = *r.session_name;
    hook::spawn_rename(env, "tavo", "s1");
    std::vector<hook::Args> sends;
    for (const auto& e : env.effects) {
      if (e.op == "run" && e.args.front() == "send") {
        sends.push_back(e.args);
        EXPECT_EQ(e.run.stdin_text, "spawn rename");
      }
    }
    EXPECT_EQ(sends, r.sends ? std::vector<hook::Args>{send} : std::vector<hook::Args>{}) << r.name;
    if (r.sends) {
      // A send stores the session id, so a later call for s1 is skipped.
      EXPECT_EQ(env.state["state/session/tavo.colored"], "s1") << r.name;
    }
  }
}

}  // namespace hook_legs_rename_test
