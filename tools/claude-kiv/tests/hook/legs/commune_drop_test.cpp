/*
 * Tests the commune drop leg against a RecordingEnv. The drop path is built from the cwd and a
 * checked endpoint id, and the drop's Source header decides whether the agent wrote it. A stamp in
 * state makes each changed drop be read once. A drop holding a wake directive between markers
 * parks that directive and arms a boundary through a core send, with a loop guard against the same
 * directive coming back.
 */
#include "hook/legs/commune_drop.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"

namespace hook_legs_commune_drop_test {

using testing_support::RecordingEnv;

const std::string DROP = "/p/.claude/tavo-commune.md";
const std::string SEEN = "state/commune-seen/tavo.stamp";

// Runs the leg with session s1 at PostToolUse, so the tests vary only the id and the cwd.
void leg(RecordingEnv& env, const std::string& id = "tavo", const std::string& cwd = "/p") {
  hook::commune_drop_leg(env, id, "s1", cwd, "PostToolUse");
}

// Counts core runs whose argv starts with send and has more arguments; each arming makes one.
std::size_t arm_sends(const RecordingEnv& env) {
  std::size_t n = 0;
  for (const auto& a : env.core_argvs()) n += a.size() > 1 && a[0] == "send";
  return n;
}

TEST(CommuneDrop, Path) {
  EXPECT_EQ(hook::commune_drop_path("/home/x", "tavo"), "/home/x/.claude/tavo-commune.md");
  // Trailing separators of the base are dropped and the rest is joined with a forward slash; the
  // id is kept exactly as given.
  EXPECT_EQ(hook::commune_drop_path("C:\\p\\//", "Tavo Ü"), "C:\\p/.claude/Tavo Ü-commune.md");
  for (const std::string& id : std::vector<std::string>{"../evil", "a\\b", "c:d",
                                                        std::string("a\0b", 3), ".", "..", "..."}) {
    EXPECT_FALSE(hook::is_drop_safe_id(id)) << id;
    EXPECT_EQ(hook::commune_drop_path("/p", id), std::nullopt) << id;
  }
  // Dots are refused only when the id is nothing but dots.
  EXPECT_TRUE(hook::is_drop_safe_id("a.b"));
  EXPECT_TRUE(hook::is_drop_safe_id("..x"));
}

TEST(CommuneDrop, SourceHeader) {
  // Only a first line beginning with the case-sensitive Source: counts. Its value is trimmed of
  // spaces and a carriage return, and an empty value gives nullopt.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"Source: echo-commune\n!!wake!! x !!wake!!", "echo-commune"},
      {"Source:   some-future-host  \r\nbody", "some-future-host"},
      {"Source: \nbody", std::nullopt},
      {"source: lower\n", std::nullopt},
      {"!!wake!! go !!wake!!\nthe frame said Source: echo-commune", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : rows) EXPECT_EQ(hook::source_header(text), want) << text;
}

TEST(CommuneDrop, ArmsOncePerChangedDrop) {
  RecordingEnv env;
  env.files[DROP] = "delta !!wake!! go now !!wake!! tail";
  leg(env);
  EXPECT_EQ(env.state["state/wake/tavo.park"], "go now");
  EXPECT_EQ(env.state[SEEN], env.file_stamp(DROP));
  EXPECT_EQ(arm_sends(env), 1u);
  ASSERT_FALSE(env.logs.empty());
  // Byte 6 is where the first marker begins, after the six bytes of "delta ".
  EXPECT_EQ(env.logs[0].rfind("claude-kiv hook: recharge drop detected at PostToolUse for tavo — "
                              "arming the wake/clear boundary (the DROP is the trigger; whichever "
                              "tool wrote it is not). matched !!wake!! at byte 6 in [",
                              0),
            0u);
  // Later legs only take the stamp.
  env.consulted.clear();
  leg(env);
  EXPECT_FALSE(env.consulted.contains("read_from"));
  EXPECT_EQ(arm_sends(env), 1u);
  // A different drop arms with its own directive; the same content again meets the loop guard.
  env.files[DROP] = "second !!wake!! resume T5 !!wake!!";
  leg(env);
  EXPECT_EQ(env.state["state/wake/tavo.park"], "resume T5");
  EXPECT_EQ(arm_sends(env), 2u);
  // Trailing spaces change the stamp but not the directive, so the drop is read again yet no
  // second send is made.
  env.files[DROP] = "second !!wake!! resume T5 !!wake!!  ";
  leg(env);
  EXPECT_EQ(arm_sends(env), 2u);
  EXPECT_NE(env.logs.back().find("LOOP GUARD for tavo"), std::string::npos);
  // The core took the drop away: the stamp is forgotten.
  env.files.erase(DROP);
  leg(env);
  EXPECT_EQ(env.state[SEEN], "");
}

TEST(CommuneDrop, ReadsOnceAndNeverArmsWithoutAMarkerOrFromAnotherAuthor) {
  for (const std::string content :
       {"ordinary delta, no marker at all", "Source: echo-commune\n!!wake!! x !!wake!!",
        "see `!!wake!!` in code"}) {
    RecordingEnv env;
    env.files[DROP] = content;
    leg(env);
    // Every drop is stamped; the backticked marker and the foreign Source both yield no core run.
    EXPECT_EQ(env.state[SEEN], env.file_stamp(DROP)) << content;
    EXPECT_TRUE(env.core_argvs().empty()) << content;
  }
  RecordingEnv env;
  env.files[DROP] = "Source: echo-commune\n!!wake!! x !!wake!!";
  leg(env);
  EXPECT_EQ(env.logs, (std::vector<std::string>{
                          "claude-kiv hook: commune drop for tavo was authored by echo-commune, "
                          "not by this agent — examined and stamped, but NO boundary armed; a "
                          "commune the agent did not write is never a request it made"}));
}

TEST(CommuneDrop, UnusableCwdOrIdTouchesNothing) {
  RecordingEnv env;
  // A drop sits where an empty id would put it, so any read of it would show in consulted.
  env.files["/p/.claude/-commune.md"] = "!!wake!! x !!wake!!";
  leg(env, "");
  leg(env, "tavo", "");
  EXPECT_TRUE(env.effects.empty());
  EXPECT_TRUE(env.consulted.empty());
  // An id that would leave the folder: one line per refused operation, nothing else.
  env.files["/p/.claude/../x-commune.md"] = "!!wake!! x !!wake!!";
  leg(env, "../x");
  EXPECT_FALSE(hook::write_commune_drop(env, "/p", "../x", "body"));
  hook::stamp_commune_drop(env, "/p", "../x");
  // Across the leg, the write and the stamp, only log operations are recorded, and the write
  // reports failure.
  EXPECT_EQ(env.ops(), (std::vector<std::string>{"log", "log"}));
  EXPECT_EQ(env.logs[0],
            "claude-kiv hook: commune drop REFUSED for endpoint id \"../x\" — a path separator, a "
            "colon, a NUL or an id of only dots would put the drop outside \"/p/.claude\"; nothing "
            "is written, read or stamped there");
  EXPECT_TRUE(env.consulted.empty());
}

}  // namespace hook_legs_commune_drop_test
