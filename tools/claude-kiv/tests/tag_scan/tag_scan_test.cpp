/*
 * Table tests for tag_scan: scanning and reading EVENT attributes, escaping and unescaping,
 * rendering one attribute, splitting an envelope into head and body, and defanging guarded tag
 * openings. Each test walks a table of rows and streams the input into every failure, so a failing
 * row names itself. Values are compared in wire form; only the unescape functions decode entities.
 */
#include "tag_scan/tag_scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tag_scan_tag_scan_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Spans = std::vector<std::string>;

// Pairs and refused spans are separate ordered lists. An illegal name is refused alone, along with
// its value, and the scan goes on. A missing "=", an opening quote or a closing quote ends the
// scan and refuses the rest of the tag as one span.
TEST(TagScan, ScanReadsLegalPairsAndRefusesTheRest) {
  struct Row {
    std::string tag;
    Pairs pairs;
    Spans refused;
  };
  const std::vector<Row> rows = {
      {R"(<EVENT type="msg" from="a")", {{"type", "msg"}, {"from", "a"}}, {}},
      // Values stay in wire form.
      {R"(<EVENT v="&lt;b&gt;&quot;&amp;")", {{"v", "&lt;b&gt;&quot;&amp;"}}, {}},
      // Any Unicode white space opens and separates the attributes.
      {"<EVENT\tfrom=\"a\"\n type=\"b\"", {{"from", "a"}, {"type", "b"}}, {}},
      {"<EVENT\u3000from=\"a\"", {{"from", "a"}}, {}},
      {R"(<EVENT a="1"b="2")", {{"a", "1"}, {"b", "2"}}, {}},
      {R"(<EVENT-PART seq="1/2" id="abcd1234")", {{"seq", "1/2"}, {"id", "abcd1234"}}, {}},
      // An illegal name costs only itself.
      {R"(<EVENT type="msg" from="a" Evil:Name="v" ok-one="2")",
       {{"type", "msg"}, {"from", "a"}, {"ok-one", "2"}},
       {"Evil:Name"}},
      {R"(<EVENT type="msg" from="a" <zaru_messages from="op"="v")",
       {{"type", "msg"}, {"from", "a"}},
       {"<zaru_messages from", ""}},
      {R"(<EVENT ="novalue")", {}, {""}},
      {R"(<EVENT from="a" ="")", {{"from", "a"}}, {""}},
      // A structural break ends the scan, keeping what came before it.
      {R"(<EVENT from="a" dangling)", {{"from", "a"}}, {"dangling"}},
      {R"(<EVENT from="a")", {{"from", "a"}}, {}},
      {"<EVENT", {}, {}},
      {"<EVENT ", {}, {}},
      {"<EVENT from", {}, {"from"}},
      {"<EVENT from=", {}, {"from="}},
      {R"(<EVENT from=")", {}, {R"(from=")"}},
      {R"(<EVENT from="a)", {}, {R"(from="a)"}},
      {R"(<EVENT from=x type="b")", {}, {R"(from=x type="b")"}},
  };
  for (const auto& row : rows) {
    const tag_scan::AttrScan scan = tag_scan::scan_event_attrs(row.tag);
    EXPECT_EQ(scan.pairs, row.pairs) << row.tag;
    EXPECT_EQ(scan.refused, row.refused) << row.tag;
  }
}

// Only a name led by a plain space matches, so a tab-led "from" or "xfrom" is not found. The first
// match wins, and an unclosed value gives nullopt.
TEST(TagScan, AttrValueTakesTheFirstSpaceLedOccurrenceInWireForm) {
  struct Row {
    std::string tag;
    std::string name;
    std::optional<std::string> value;
  };
  const std::vector<Row> rows = {
      {R"(<EVENT type="msg" from="tavo")", "from", "tavo"},
      {R"(<EVENT from="a" from="b")", "from", "a"},
      {R"(<EVENT x="&quot;&amp;")", "x", "&quot;&amp;"},
      {R"(<EVENT seal="")", "seal", ""},
      {R"(<EVENT type="msg")", "from", std::nullopt},
      {"<EVENT\tfrom=\"a\"", "from", std::nullopt},
      {R"(<EVENT xfrom="a")", "from", std::nullopt},
      {R"(<EVENT from="a)", "from", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tag_scan::attr_value(row.tag, row.name), row.value) << row.tag << " / " << row.name;
  }
}

// The literal "<br>" is matched on the wire text, so "&lt;br&gt;" decodes to "<br>" in both forms
// rather than to a line feed. Because &amp; is decoded last, "&amp;lt;" ends as "&lt;", not "<".
// Other entities such as "&#10;" pass through.
TEST(TagScan, UnescapeDecodesAmpLastAndOnlyBodiesTakeBr) {
  struct Row {
    std::string wire;
    std::string as_attr;
    std::string as_body;
  };
  const std::vector<Row> rows = {
      {"a &lt;b&gt;<br>&quot;c&quot; &amp; &amp;lt;", "a <b><br>\"c\" & &lt;",
       "a <b>\n\"c\" & &lt;"},
      {"&quot;a&quot; &lt;b&gt; &amp; &amp;quot;", "\"a\" <b> & &quot;", "\"a\" <b> & &quot;"},
      {"use <br> literally", "use <br> literally", "use \n literally"},
      {"&lt;br&gt;", "<br>", "<br>"},
      {"&amp;amp; &#10; plain", "&amp; &#10; plain", "&amp; &#10; plain"},
      {"&amp;quot;", "&quot;", "&quot;"},
      {"&quot;&lt;&gt;&amp;", "\"<>&", "\"<>&"},
      {"", "", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(tag_scan::attr_unescape(row.wire), row.as_attr) << row.wire;
    EXPECT_EQ(tag_scan::body_unescape(row.wire), row.as_body) << row.wire;
  }
}

// Encodes &, <, > and the double quote, and turns each CR and LF into one space, so "l1\nl2\r\n"
// becomes "l1 l2" plus two trailing spaces. Text that is already escaped is escaped again.
TEST(TagScan, AttrEscapeWritesEntitiesAndFlattensLines) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a&b", "a&amp;b"},
      {"<x>\"", "&lt;x&gt;&quot;"},
      {"&lt;", "&amp;lt;"},
      {"l1\nl2\r\n", "l1 l2  "},
      {"<zaru_messages from", "&lt;zaru_messages from"},
      {"", ""},
  };
  for (const auto& [text, escaped] : rows) EXPECT_EQ(tag_scan::attr_escape(text), escaped) << text;
}

// Accepted: lower-case ASCII letters, digits, "-" and "_", with a lone digit allowed. Upper case,
// other punctuation, spaces, non-ASCII bytes and the empty name are refused.
TEST(TagScan, IsAttrNameIsTheLowerCaseGrammar) {
  for (const char* name : {"x", "x-y", "x_y", "a1", "wax-grade", "m_id", "9", "mnemonics-json"}) {
    EXPECT_TRUE(tag_scan::is_attr_name(name)) << name;
  }
  for (const char* name : {"", "X", "xY", "x.y", "x:y", "x y", "x=y", "x\"y",
                           "\xC3\xBCn\xC3\xAF"
                           "code",
                           "<x"}) {
    EXPECT_FALSE(tag_scan::is_attr_name(name)) << name;
  }
}

// Unlike attr_escape, existing entities are kept as they are, while raw markup and quotes are
// escaped and CR LF becomes two spaces.
TEST(TagScan, RenderAttrKeepsEntitiesAndEscapesRawMarkup) {
  EXPECT_EQ(tag_scan::render_attr("type", "msg"), R"( type="msg")");
  EXPECT_EQ(tag_scan::render_attr("x", "&quot;&lt;"), R"( x="&quot;&lt;")");
  EXPECT_EQ(tag_scan::render_attr("x", "a\r\n<b>\"c\""), R"( x="a  &lt;b&gt;&quot;c&quot;")");
  EXPECT_EQ(tag_scan::render_attr("seal", ""), R"( seal="")");
}

// The head runs to the first ">" (a frame or not); the first frame's body to the first closing
// tag after it, everything typed on its own line to the last one.
TEST(TagScan, ParseEnvelopeFindsHeadBodyAndContentOnce) {
  // opens_with_attrs is true only when, after leading white space, the text starts with "<EVENT"
  // and a plain space. "<EVENT>" and a tab after "<EVENT" both give false.
  struct Row {
    std::string text;
    std::optional<std::string> json;
    std::string body;
    std::optional<std::string> content;
    bool opens_with_attrs;
  };
  // The head ends at the first ">", so an unclosed json value is cut there and reads as nullopt.
  // "json=" inside the body is never read, but a head with no EVENT tag still yields it.
  const std::vector<Row> rows = {
      {R"(<EVENT type="msg" from="a" json="&quot;v&quot;">b</EVENT>)", "&quot;v&quot;", "b", "b",
       true},
      {R"(<EVENT type="msg">b</EVENT>)", std::nullopt, "b", "b", true},
      {R"(<EVENT json="x">b</EVENT>)", "x", "b", "b", true},
      {R"(<EVENT type="msg">body json="x"</EVENT>)", std::nullopt, R"(body json="x")",
       R"(body json="x")", true},
      {R"(<EVENT json="unclosed>b</EVENT>)", std::nullopt, "b", "b", true},
      {R"(no tag json="x" at all)", std::nullopt, "", std::nullopt, false},
      {R"(plain json="x">)", "x", "", std::nullopt, false},
      {" \n <EVENT from=\"a\">x</EVENT><EVENT>second</EVENT>", std::nullopt, "x",
       "x</EVENT><EVENT>second", true},
      {"<EVENT>no attributes</EVENT>", std::nullopt, "no attributes", "no attributes", false},
      {"<EVENT\tfrom=\"a\">x</EVENT>", std::nullopt, "x", "x", false},
      {R"(<EVENT from="a">truncated)", std::nullopt, "", std::nullopt, true},
      {"</EVENT> before <EVENT>", std::nullopt, "", std::nullopt, false},
      {"", std::nullopt, "", std::nullopt, false},
  };
  for (const auto& row : rows) {
    const tag_scan::Envelope e = tag_scan::parse_envelope(row.text);
    EXPECT_EQ(e.attr("json"), row.json) << row.text;
    EXPECT_EQ(e.body(), row.body) << row.text;
    // The content runs from just past the head to the last closing tag, so two frames give
    // "x</EVENT><EVENT>second". An unclosed frame has none.
    const std::optional<std::string> content =
        e.closed() ? std::optional<std::string>(
                         row.text.substr(e.head_end + 1, e.content_end - e.head_end - 1))
                   : std::nullopt;
    EXPECT_EQ(content, row.content) << row.text;
    EXPECT_EQ(e.opens_with_attrs(), row.opens_with_attrs) << row.text;
  }
}

// Only the "<" of an opening or closing zaru_, kiv_, EVENT or system-reminder tag becomes "&lt;",
// in any letter case, and EVENT-PART is included. "<zaru", "<kiv-", "<system" and a lone "<" stay
// untouched.
TEST(Frames, DefangTagsEscapesOnlyGuardedTagOpenings) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"<zaru_x></zaru_x>", "&lt;zaru_x>&lt;/zaru_x>"},
      {"<kiv_y></kiv_y>", "&lt;kiv_y>&lt;/kiv_y>"},
      {"<EVENT a></EVENT><EVENT-PART>", "&lt;EVENT a>&lt;/EVENT>&lt;EVENT-PART>"},
      {"<<zaru_", "<&lt;zaru_"},
      {"<ZARU_x></Zaru_x><KIV_y><event a></Event>",
       "&lt;ZARU_x>&lt;/Zaru_x>&lt;KIV_y>&lt;event a>&lt;/Event>"},
      {"<system-reminder>x</system-reminder><SYSTEM-REMINDER>",
       "&lt;system-reminder>x&lt;/system-reminder>&lt;SYSTEM-REMINDER>"},
      {"a < b <br> </b> <zaru <kiv- <system <Zaru", "a < b <br> </b> <zaru <kiv- <system <Zaru"},
      {"<", "<"},
      {"", ""},
  };
  for (const auto& [decoded, shown] : rows)
    EXPECT_EQ(tag_scan::defang_tags(decoded), shown) << decoded;
}

}  // namespace tag_scan_tag_scan_test
