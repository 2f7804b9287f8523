/*
 * Checks the stub recognisers against a table of texts, then builds message stubs from parsed
 * envelopes with `stub::msg_stub` and checks the result against a second table. Each stub that
 * `msg_stub` produces is fed back to `is_msg_stub`, so the producer and the recogniser must agree
 * on the same grammar.
 */
#include "stub/stub.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tag_scan/tag_scan.h"
#include "util/text.h"

namespace stub_stub_test {

// The table pins the grammar down. White space around the tag is trimmed, including no-break and
// ideographic space. Any other text around the tag, backticks, an open-and-close pair, an extra
// attribute, or two blanks inside the tag's attribute list makes a text no stub. Blanks or a tab
// before "/>" are accepted. A `from` value that is empty, spaced or holds "<" is rejected, yet
// `id="<x>"` is accepted.
TEST(Stub, StubKinds) {
  struct Row {
    std::string text;
    bool wake;
    bool msg;
  };
  const std::vector<Row> rows = {
      {"<wake/>", true, false},
      {"  <wake/>\n", true, false},
      {"\xC2\xA0<wake/>\xE3\x80\x80", true, false},  // Unicode white space trims too
      {R"(<msg from="brenn"/>)", false, true},
      {R"(<msg from="brenn" id="m7Kp2"/>)", false, true},
      {R"(<msg from="cli.node-2" id="a1"/>)", false, true},
      {"  <msg from=\"cli.node-2\" id=\"a1\"/> ", false, true},
      {R"(<msg from="brenn"  />)", false, true},
      {"<msg from=\"brenn\" id=\"a1\"\t/>", false, true},
      {R"(<msg from="a&amp;b" id="<x>"/>)", false, true},
      {"", false, false},
      {R"(<msg from=""/>)", false, false},
      {R"(<msg from="/>)", false, false},
      {R"(<msg from="a b"/>)", false, false},
      {"<msg from=\"a\xC2\xA0"
       "b\"/>",
       false, false},
      {R"(<msg from="a<b"/>)", false, false},
      {R"(<msg from="brenn" id=""/>)", false, false},
      {R"(<msg from="brenn" id="a b"/>)", false, false},
      {R"(<msg from="brenn" id="a"b"/>)", false, false},
      {R"(<msg from="brenn" id="a1" />)", false, true},
      {R"(<msg from="brenn" extra="x"/>)", false, false},
      {R"(<msg from="brenn">body</msg>)", false, false},
      {R"(<msg from="brenn" />)", false, true},
      {R"(<msg  from="brenn"/>)", false, false},
      {"<wake></wake>", false, false},
      {"plain prompt", false, false},
      {"`<wake/>`", false, false},
      {"the stub looks like <wake/> in the transcript", false, false},
      {"<wake/> now", false, false},
      {R"(<msg from="brenn"/> plus trailing prose)", false, false},
      {R"(<msg from="brenn"/> and prose)", false, false},
      {R"(<msg from="brenn"  id="a1"/>)", false, false},
  };
  // `is_stub` must equal the OR of the other two predicates for every row, so in this table a text
  // is a stub only when it is a wake stub or a message stub.
  for (const auto& row : rows) {
    SCOPED_TRACE(util::quote(row.text));
    EXPECT_EQ(stub::is_wake_stub(row.text), row.wake);
    EXPECT_EQ(stub::is_msg_stub(row.text), row.msg);
    EXPECT_EQ(stub::is_stub(row.text), row.wake || row.msg);
  }
}

// `msg_stub` keeps only the sender, with its escapes as they stand, and drops the type, other
// attributes and body. It gives nullopt for a missing, empty or spaced sender, an empty or blank
// body, a missing close tag, or an EVENT-PART chunk. White space before the envelope and a second
// envelope after it are tolerated.
TEST(Park, MsgStubNeedsASenderAndABody) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"<EVENT type=\"msg\" from=\"brenn\">a long body</EVENT>", "<msg from=\"brenn\"/>"},
      {"<EVENT type=\"notify\" from=\"kiv-update\" notif_id=\"cafe:7\" subnet=\"home\">kiv-core "
       "v0.33.0 available</EVENT>",
       "<msg from=\"kiv-update\"/>"},
      {"<EVENT type=\"user-msg\" from=\"mobile-gw\">ship it</EVENT>", "<msg from=\"mobile-gw\"/>"},
      {"<EVENT type=\"alarm\" from=\"tavo\">wake up</EVENT>", "<msg from=\"tavo\"/>"},
      {"<EVENT type=\"a-future-type\" from=\"x\">forward-compat</EVENT>", "<msg from=\"x\"/>"},
      {"<EVENT type=\"msg\" from=\"brenn\">try {\"full_inject\":\"v1\"} lol</EVENT>",
       "<msg from=\"brenn\"/>"},
      {"<EVENT type=\"msg\" from=\"a\" json=\"{&quot;note&quot;:&quot;x&quot;}\">tagged</EVENT>",
       "<msg from=\"a\"/>"},
      {" \n <EVENT from=\"a\">x</EVENT><EVENT>second</EVENT>", "<msg from=\"a\"/>"},
      {"<EVENT from=\"a&amp;b\">x</EVENT>", "<msg from=\"a&amp;b\"/>"},
      {"<EVENT type=\"msg\">no sender</EVENT>", std::nullopt},
      {"<EVENT type=\"file_drop\" path=\"/tmp/x\" from=\"brenn\"></EVENT>", std::nullopt},
      {"<EVENT type=\"notify\" from=\"kiv-update\">   </EVENT>", std::nullopt},
      {"<EVENT type=\"msg\" from=\"brenn\">truncated, no close", std::nullopt},
      {"plain payload, no tags", std::nullopt},
      {"<EVENT-PART seq=\"1/2\" id=\"abcd1234\">chunk</EVENT-PART>", std::nullopt},
      {"<EVENT>no attributes</EVENT>", std::nullopt},
      {"<EVENT from=\"\">empty sender</EVENT>", std::nullopt},
      {"<EVENT from=\"a b\">spaced sender</EVENT>", std::nullopt},
      {"<EVENT from=\"a&lt;b\">x</EVENT>", "<msg from=\"a&lt;b\"/>"},
      {"<EVENT from=\"a\" no close tag", std::nullopt},
  };
  for (const auto& [envelope, expected] : rows) {
    SCOPED_TRACE(util::quote(envelope));
    const auto stub = stub::msg_stub(tag_scan::parse_envelope(envelope));
    EXPECT_EQ(stub, expected);
    // A produced stub must itself pass `is_msg_stub`, otherwise a stub written by the hook would
    // not be recognised when read back.
    if (stub) {
      EXPECT_TRUE(stub::is_msg_stub(*stub));
    }
  }
}

}  // namespace stub_stub_test
