/*
 * Checks that read_directives takes directives only from the JSON in a frame's json attribute,
 * with each frame built by directive_frame and parsed by parse_envelope as a real one would be.
 * Small builders make expected Directives values with one field set. A single table test compares
 * each parsed frame against them.
 */
#include "translate/directives.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "translate/event_lines.h"
#include "util/text.h"

namespace translate_directives_test {

using translate::Directives;
using translate::Rename;
using translate::RenameDirective;
using translate::RoleEdit;
using translate_test::directive_frame;

// The text here is what read_directives should yield after trimming and defaulting, not the raw
// JSON value.
Directives wake_arm(std::string directive) {
  Directives d;
  d.wake_arm = std::move(directive);
  return d;
}

// emit_now mirrors an "emit":"now" key matched exactly; "Now" leaves it false.
Directives rename(std::string name, std::string color, bool emit_now = false) {
  Directives d;
  d.rename = RenameDirective{Rename{std::move(name), std::move(color)}, emit_now};
  return d;
}

// desc is nullopt when the JSON has no string desc; an empty string is still a present desc.
Directives role_edit(std::string role, std::optional<std::string> desc) {
  Directives d;
  d.role_edit = RoleEdit{std::move(role), std::move(desc)};
  return d;
}

Directives flags(bool wake_fire, bool full_inject) {
  Directives d;
  d.wake_fire = wake_fire;
  d.full_inject = full_inject;
  return d;
}

// Every directive key must carry exactly the string "v1". Another version, another case, a number,
// a non-object, broken JSON or JSON-like body text all yield an empty Directives. A wake_arm
// without a non-blank string directive falls back to "Proceed with next steps"; a given one is
// trimmed.
TEST(Directives, ReadFromTheJsonAttributeOnly) {
  struct Row {
    std::string envelope;
    Directives expected;
  };
  const Directives none;
  // Arm and fire in one frame both take effect, so the expected value sets both fields.
  Directives arm_and_fire = wake_arm("go");
  arm_and_fire.wake_fire = true;
  // After trimming, a rename colour must be one word of letters, digits or "-", otherwise it
  // becomes empty. A missing or blank name becomes empty, and a non-string role becomes an empty
  // role.
  const std::vector<Row> rows = {
      {directive_frame(R"({"wake_arm":"v1"})"), wake_arm("Proceed with next steps")},
      {directive_frame(R"({"wake_arm":"v1","directive":"   "})"),
       wake_arm("Proceed with next steps")},
      {directive_frame(R"({"wake_arm":"v1","directive":7})"), wake_arm("Proceed with next steps")},
      {directive_frame(R"({"wake_arm":"v1","directive":" Resume T2c now "})"),
       wake_arm("Resume T2c now")},
      {directive_frame(R"({"wake_fire":"v1"})"), flags(true, false)},
      {directive_frame(R"({"full_inject":"v1"})"), flags(false, true)},
      {directive_frame(R"({"wake_arm":"v1","directive":"go","wake_fire":"v1"})"), arm_and_fire},
      // Retired, wrong-version, mistyped and unparseable shapes are no directive.
      {directive_frame(R"({"checkpoint":"v1","wake":"Resume T3 now"})"), none},
      {directive_frame(R"({"checkpoint_fire":"v1"})"), none},
      {directive_frame(R"({"checkpoint":"v2"})"), none},
      {directive_frame(R"({"note":"hi"})"), none},
      {directive_frame(R"({"note":"full_inject"})"), none},
      {directive_frame(R"({"full_inject":"v2"})"), none},
      {directive_frame(R"({"wake_fire":"V1"})"), none},
      {directive_frame(R"({"wake_fire":1})"), none},
      {directive_frame(R"(["wake_fire","v1"])"), none},
      {directive_frame("{not valid json"), none},
      {directive_frame("{broken"), none},
      {"<EVENT type=\"msg\" from=\"a\">please run a checkpoint v1</EVENT>", none},
      {"<EVENT type=\"msg\" from=\"a\">please rename v1 this</EVENT>", none},
      {"<EVENT type=\"msg\" from=\"a\">try {\"full_inject\":\"v1\"} lol</EVENT>", none},
      {"<EVENT type=\"msg\">b</EVENT>", none},
      // Renames: the colour is a plain word or nothing.
      {directive_frame(R"({"rename":"v1","name":"x @ y","color":"purple"})"),
       rename("x @ y", "purple")},
      {directive_frame(R"({"rename":"v1","name":"x","color":"purple; /clear"})"), rename("x", "")},
      {directive_frame(R"({"rename":"v1","name":"x","color":"pur\nple"})"), rename("x", "")},
      {directive_frame(R"({"rename":"v1","name":"x","color":"  pur ple"})"), rename("x", "")},
      {directive_frame(R"({"rename":"v1","name":"x","color":" deep-blue2 "})"),
       rename("x", "deep-blue2")},
      {directive_frame(R"({"rename":"v1"})"), rename("", "")},
      {directive_frame(R"({"rename":"v1","name":"  "})"), rename("", "")},
      {directive_frame(R"({"rename":"v1","name":"tavo @ NODE","color":"orange","emit":"now"})"),
       rename("tavo @ NODE", "orange", true)},
      {directive_frame(R"({"rename":"v1","name":"x","emit":"Now"})"), rename("x", "")},
      // Role edits keep their texts untrimmed; an empty desc is still a desc.
      {directive_frame(R"({"role_edit":"v1","role":"my role"})"), role_edit("my role", {})},
      {directive_frame(R"({"role_edit":"v1","role":"r","desc":"d"})"), role_edit("r", "d")},
      {directive_frame(R"({"role_edit":"v1","role":" r ","desc":""})"), role_edit(" r ", "")},
      {directive_frame(R"({"role_edit":"v1","role":3,"desc":null})"), role_edit("", {})},
  };
  // SCOPED_TRACE tags every failure with the quoted envelope, since one test covers all rows.
  for (const auto& row : rows) {
    SCOPED_TRACE(util::quote(row.envelope));
    EXPECT_EQ(translate::read_directives(tag_scan::parse_envelope(row.envelope)), row.expected);
  }
}

}  // namespace translate_directives_test
