/*
 * Checks the payload readers. String and bool accessors return a value only when it has exactly
 * that JSON type, and give "" or false for anything else, including payloads that are not objects.
 * payload_cwd falls back to the process's current folder when "cwd" is empty or absent.
 */
#include "hook/base/payload.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace hook_base_payload_test {

TEST(Payload, StringAccessorsReadOnlyStrings) {
  const util::Json p = util::Json::parse(R"({
    "session_id": " s1 ", "n": 3, "z": null, "b": true,
    "tool_input": {"command": "ls", "timeout": 600, "run_in_background": true, "skill": 7}
  })");
  EXPECT_EQ(hook::json_str(p, "session_id"), " s1 ");  // as stored, not trimmed
  // Numbers, null, booleans, objects and absent keys all read as "". The key is streamed so that a
  // failing row names it.
  for (const char* key : {"n", "z", "b", "missing", "tool_input"}) {
    EXPECT_EQ(hook::json_str(p, key), "") << key;
  }
  EXPECT_EQ(hook::json_nested_str(p, "tool_input", "command"), "ls");
  EXPECT_EQ(hook::json_nested_str(p, "tool_input", "skill"), "");
  // A nested read whose parent is a string rather than an object gives "" instead of failing.
  EXPECT_EQ(hook::json_nested_str(p, "session_id", "x"), "");
  EXPECT_TRUE(hook::json_nested_bool(p, "tool_input", "run_in_background"));
  EXPECT_FALSE(hook::json_nested_bool(p, "tool_input", "missing"));
  EXPECT_TRUE(hook::json_bool(p, "b"));
  // json_bool answers true only for a real boolean, so the number 3 under "n" reads false.
  EXPECT_FALSE(hook::json_bool(p, "n"));
}

TEST(Payload, NonObjectPayloadsReadEmpty) {
  // Null, an array that holds the key's name as an element, a string and a number each stand for a
  // payload that is not an object.
  for (const auto& p :
       {util::Json(), util::Json::array({"session_id"}), util::Json("x"), util::Json(5)}) {
    EXPECT_EQ(hook::json_str(p, "session_id"), "");
    EXPECT_EQ(hook::json_nested_str(p, "tool_input", "command"), "");
    EXPECT_FALSE(hook::json_bool(p, "is_interrupt"));
  }
}

TEST(Payload, CwdFallsBackToTheCurrentFolder) {
  EXPECT_EQ(hook::payload_cwd(util::Json{{"cwd", "/proj"}}), "/proj");
  const std::string here = platform::current_dir().value_or("");
  // Stops the test if the current folder is empty, so the fallback rows below never compare
  // against an empty string.
  ASSERT_FALSE(here.empty());
  EXPECT_EQ(hook::payload_cwd(util::Json{{"cwd", ""}}), here);
  EXPECT_EQ(hook::payload_cwd(util::Json()), here);
}

}  // namespace hook_base_payload_test
