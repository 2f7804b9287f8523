/*
 * Checks that "!!wake!!" markers count only outside code. wake_mask turns backtick spans and
 * fenced blocks into spaces of the same byte length, keeping line feeds and valid UTF-8.
 * has_wake_marker, wake_directive and wake_marker_hit then treat masked markers as absent. Also
 * checks that content_hash_hex ignores surrounding whitespace but not inner whitespace.
 */
#include "hook/legs/wake_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace hook_legs_wake_marker_test {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One case run through all four marker functions; hit and mask are compared only when set.
struct MarkerRow {
  std::string text;
  bool has;
  std::string directive;
  std::optional<std::string> hit;   // checked when given; presence always follows `has`
  std::optional<std::string> mask;  // checked when given
};

TEST(WakeMarker, RealMarkersStandOutsideCode) {
  const std::string fence_pair = "```md\n!!wake!! sample !!wake!!\n```\n";
  // A pair of markers yields the trimmed text between them as the directive, while a lone marker
  // hits with no directive. An unclosed single backtick masks nothing, but an unclosed fence masks
  // to the end. The hit snippet gives the byte offset in the original, shows line feeds as spaces
  // and keeps at most 40 bytes each side, cut on a character edge. 45 é are 90 bytes, so 40 é (80
  // bytes) remain. Each byte of a masked é becomes a space.
  const std::vector<MarkerRow> rows = {
      {"delta ... !!wake!!", true, "", "matched !!wake!! at byte 10 in [delta ... !!wake!!]", {}},
      {"!!wake!! resume !!wake!!", true, "resume", {}, {}},
      {"quote `!!wake!!` here\nmore\n!!wake!!", true, "", {}, {}},
      {"a stray ` backtick\n!!wake!! go now !!wake!!", true, "go now", {}, {}},
      {"opens `an unclosed span\n!!wake!!", true, "", {}, {}},
      {"an ordinary commune delta", false, "", {}, {}},
      {"", false, "", {}, ""},
      {"the marker is `!!wake!!` in code", false, "", {}, {}},
      {"```\n!!wake!!\n```\nprose after", false, "", {}, "   \n        \n   \nprose after"},
      {fence_pair + "prose after", false, "", {}, {}},
      {"```\r\n!!wake!!\r\n```\r\nok", false, "", {}, {}},
      {"  ```\n!!wake!!\n  ```", false, "", {}, {}},
      {"```\n!!wake!! left open !!wake!!", false, "", {}, {}},
      {"delta ... !!checkpoint!!", false, "", {}, {}},
      {"!!checkpoint!! wake !!checkpoint!!", false, "", {}, {}},
      {"body !!wake!! Resume T2c now !!wake!! more", true, "Resume T2c now", {}, {}},
      {"delta\n!!wake!! wire the hook !!wake!!\nend", true, "wire the hook", {}, {}},
      {fence_pair + "!!wake!! the real one !!wake!!", true, "the real one", {}, {}},
      {"`!!wake!!` and `!!wake!!` then !!wake!! real pair !!wake!!", true, "real pair", {}, {}},
      {"!!wake!! run `make` now !!wake!!", true, "run `make` now", {}, {}},
      {"work ... !!wake!!", true, "", {}, {}},
      {"no markers here", false, "", {}, {}},
      {"a !!wake!! text !!checkpoint!! b",
       true,
       "",
       "matched !!wake!! at byte 2 in [a !!wake!! text !!checkpoint!! b]",
       {}},
      {"line one\n!!wake!!\nline three",
       true,
       "",
       "matched !!wake!! at byte 9 in [line one !!wake!! line three]",
       {}},
      {repeat("x", 50) + "!!wake!!" + repeat("y", 50),
       true,
       "",
       "matched !!wake!! at byte 50 in [" + repeat("x", 40) + "!!wake!!" + repeat("y", 40) + "]",
       {}},
      {repeat("\xC3\xA9", 45) + "!!wake!!",
       true,
       "",
       "matched !!wake!! at byte 90 in [" + repeat("\xC3\xA9", 40) + "!!wake!!]",
       {}},
      {"a ```b``` c", false, "", {}, "a         c"},
      {"`\xC3\xA9` !!wake!!", true, "", {}, "     !!wake!!"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(util::quote(row.text));
    const std::string masked = hook::wake_mask(row.text);
    // Same length means byte offsets in the masked text match the original, which the hit's offset
    // relies on.
    EXPECT_EQ(masked.size(), row.text.size());
    EXPECT_TRUE(util::is_valid_utf8(masked));
    if (row.mask) {
      EXPECT_EQ(masked, *row.mask);
    }
    EXPECT_EQ(hook::has_wake_marker(row.text), row.has);
    EXPECT_EQ(hook::wake_directive(row.text), row.directive);
    const auto hit = hook::wake_marker_hit(row.text);
    EXPECT_EQ(hit.has_value(), row.has);
    if (hit) {
      // The hit is a single line, so it fits in one log line.
      EXPECT_EQ(hit->find('\n'), std::string::npos);
    }
    if (row.hit) {
      EXPECT_EQ(hit, row.hit);
    }
  }
}

TEST(WakeMarker, ContentHashIsStableAndTrimmed) {
  struct Row {
    std::string text;
    std::string expected;
  };
  const std::string body = "delta !!wake!! resume T1 !!wake!!";
  // The body's hash is computed rather than written out, so the last row checks only that
  // surrounding whitespace is ignored.
  const std::string body_hash = hook::content_hash_hex(body);
  const std::vector<Row> rows = {
      {"", "30406ea523c53def"},
      {"a", "719b50b9a4f0e9f3"},
      {" \n a \t\n", "719b50b9a4f0e9f3"},
      {"\n\n  " + body + "  \n", body_hash},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(util::quote(row.text));
    EXPECT_EQ(hook::content_hash_hex(row.text), row.expected);
  }
  EXPECT_NE(hook::content_hash_hex("delta !!wake!! T2 changed !!wake!!"), body_hash);
  // Whitespace inside the text is hashed, so only its ends are trimmed.
  EXPECT_NE(hook::content_hash_hex("a b"), hook::content_hash_hex("a  b"));
}

}  // namespace hook_legs_wake_marker_test
