/*
 * Checks that extract_frames returns each delivered block, from its opening tag through its
 * closing tag, in the order the blocks open. The rows cover attributes after a space or a tab, a
 * frame nested in another (both returned, outer first) and a tag repeated back to back. They also
 * cover the cases that give nothing: a name that only begins a known tag, no closer, an opening
 * cut off at the end, a carriage return after the name, and notice tags.
 */
#include "digest/extract_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace digest_extract_frames_test {

using Frames = std::vector<std::string>;

TEST(DigestFrames, DeliveredBlocksInDocumentOrder) {
  const std::string msgs = R"(<zaru_messages from="a" type="msg" x="1">one</zaru_messages>)";
  const std::string event = R"(<EVENT type="notify" from="x">two</EVENT>)";
  const std::string seal = R"(<zaru_seal token="t-1&amp;2">s</zaru_seal>)";
  const std::string monics = "<zaru_monics>\nm\n</zaru_monics>";
  const std::string trust = "<zaru_trust_warning\tlevel=\"low\">w</zaru_trust_warning>";
  const std::string wake = "<zaru_wake>\nwire the branch\n</zaru_wake>";
  // The event quoted inside this messages block is expected twice: once within the outer frame and
  // once as a frame of its own.
  const std::string quoting = "<zaru_messages from=\"a\">quotes " + event + "</zaru_messages>";
  const struct {
    const char* what;
    std::string text;
    Frames frames;
  } rows[] = {
      {"messages before an event", msgs + "\n" + event, {msgs, event}},
      {"seal before its messages", seal + "\n" + msgs, {seal, msgs}},
      {"every tag", trust + monics + event, {trust, monics, event}},
      {"a wake directive leads its messages", wake + "\n\n" + msgs, {wake, msgs}},
      {"overlapping spans both count", quoting, {quoting, event}},
      {"not a whole tag name", R"(<EVENT-PART seq="1/2" id="x">chunk</EVENT><EVENTS>)", {}},
      {"no closing tag", "<zaru_messages>open", {}},
      {"opening at the very end", "<EVENT", {}},
      {"carriage return after the name", "<EVENT\r>x</EVENT>", {}},
      {"notice tags are not deliveries",
       "<kiv_reachability_notice>n</kiv_reachability_notice>",
       {}},
      {"two frames of one tag", event + event, {event, event}},
  };
  for (const auto& row : rows) EXPECT_EQ(digest::extract_frames(row.text), row.frames) << row.what;
}

}  // namespace digest_extract_frames_test
