/*
 * Table-driven checks of the text helpers: trimming, repairing invalid UTF-8, finding character
 * boundaries, quoting for a single line, number padding, parsing and hex, ASCII word tests, and
 * the file-name part made from an id. Each case pairs an input with the exact expected output. The
 * last test also checks a set of properties of safe_name_part across many ids that would easily
 * collide.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace util_text_test {

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  // Non-ASCII white space is stripped too, but invalid bytes stop the trim, so the last row comes
  // back unchanged.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"  a b \n", "a b"},
      {"\u00a0\u2003x\u3000", "x"},
      {"\t\v\f\r", ""},
      {"", ""},
      {"\xff a \xfe", "\xff a \xfe"},  // invalid bytes are not white space
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(util::trim(in), want) << util::quote(in);
}

TEST(Text, InvalidUtf8IsReplacedNotThrown) {
  // Each bad unit becomes one replacement character. The cut lead byte gives one, while the three
  // bytes of an encoded surrogate give three, one for each byte.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"\xc3", "\xef\xbf\xbd"},                                  // cut sequence
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xef\xbf\xbd", "\xef\xbf\xbd"},                          // a real U+FFFD stays
  };
  for (const auto& [in, want] : rows) {
    EXPECT_EQ(util::to_valid_utf8(in), want) << util::quote(in);
    // Whatever the input, the repaired text always passes the validity check.
    EXPECT_TRUE(util::is_valid_utf8(util::to_valid_utf8(in)));
  }
}

TEST(Text, CharBoundaryNeverSplitsACharacter) {
  const std::string s = "a\xc3\xa9\xe2\x82\xac";  // a, e-acute (2 bytes), euro (3 bytes)
  // The limits traced: 2 falls inside the two-byte character at bytes 1–2, so the result is 1.
  // Limits 4 and 5 fall inside the three-byte character at bytes 3–5, so the result is 3. 99 is
  // past the end and is clamped to the size, 6.
  const std::vector<std::pair<std::size_t, std::size_t>> rows = {{0, 0}, {1, 1}, {2, 1}, {3, 3},
                                                                 {4, 3}, {5, 3}, {6, 6}, {99, 6}};
  for (const auto& [limit, want] : rows) {
    EXPECT_EQ(util::char_boundary_at_or_before(s, limit), want) << limit;
  }
}

TEST(Text, QuoteEscapesForOneLine) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tr\rn\n", "\"t\\tr\\rn\\n\""},
      {std::string("nul\0x", 5), "\"nul\\u{0}x\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(util::quote(in), want);
}

TEST(Text, NumbersPadAndParse) {
  // Pads with zeros up to the width and never cuts a number that is wider than it.
  EXPECT_EQ(util::pad_number(1, 13), "0000000000001");
  EXPECT_EQ(util::pad_number(1234567, 6), "1234567");
  // The full 64-bit range parses, but one more than the maximum, an empty text and a sign all give
  // nullopt.
  EXPECT_EQ(util::parse_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(util::parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(util::parse_u64(""), std::nullopt);
  EXPECT_EQ(util::parse_u64("-1"), std::nullopt);
  // The width is a minimum, digits are lower case, and a wider value keeps all of its digits.
  EXPECT_EQ(util::hex_digits(0, 1), "0");
  EXPECT_EQ(util::hex_digits(0x1b, 4), "001b");
  EXPECT_EQ(util::hex_digits(0xabc, 1), "abc");
  EXPECT_EQ(util::hex_digits(UINT64_MAX, 16), "ffffffffffffffff");
}

TEST(Text, AsciiWordsAreLettersDigitsAndTheGivenPunctuation) {
  struct Row {
    std::string s;
    std::string extra;
    util::Letters letters;
    bool want;
  };
  // extra lists the punctuation that is allowed in the word. Letters::Lower rejects capitals, and
  // an empty text or any non-ASCII byte is never a word.
  const std::vector<Row> rows = {
      {"deep-Blue2", "-", util::Letters::Any, true},
      {"deep-Blue2", "-", util::Letters::Lower, false},
      {"deep_blue", "-", util::Letters::Any, false},
      {"a.b:c", "._:", util::Letters::Any, true},
      {"", "-", util::Letters::Any, false},
      {"\xC3\xA9", "", util::Letters::Any, false},
      {"a b", "", util::Letters::Any, false},
  };
  for (const auto& r : rows) EXPECT_EQ(util::is_ascii_word(r.s, r.extra, r.letters), r.want) << r.s;
}

// The one name made from an id for state files, park folders and spill files.
TEST(Text, SafeNamePartIsOneToOneAndSafeOnEverySystem) {
  // From the table: lower-case letters, digits, '_', '-' and inner dots are kept, while other
  // bytes become '+' and two upper-case hex digits. A trailing dot is escaped, a leading one is
  // kept, and only the last dot of ".." changes. Device names such as aux, CON, nul.txt and com1
  // get their first character escaped, but com0, com10 and console are left alone.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"tavo", "tavo"},
      {"cc_1.x", "cc_1.x"},
      {"Ok-id_9", "+4Fk-id_9"},
      {"Bob", "+42ob"},
      {"bob", "bob"},
      {"BOB", "+42+4F+42"},
      {"bOB", "b+4F+42"},
      {".hidden", ".hidden"},
      {"../evil", "..+2Fevil"},
      {"a/b\\c", "a+2Fb+5Cc"},
      {"a b", "a+20b"},
      {"a+b", "a+2Bb"},
      {"t\xc3\xa9o", "t+C3+A9o"},
      {"", ""},
      {".", "+2E"},
      {"..", ".+2E"},
      {"a.", "a+2E"},
      {"aux", "+61ux"},
      {"CON", "+43+4F+4E"},
      {"nul.txt", "+6Eul.txt"},
      {"com1", "+63om1"},
      {"Lpt9.a.b", "+4Cpt9.a.b"},
      {"aux.", "aux+2E"},
      {"console", "console"},
      {"com10", "com10"},
      {"com0", "com0"},
  };
  // With the trailing dot escaped, "aux." is no longer a device name, so its first letter stays as
  // it is.
  for (const auto& [id, name] : rows) EXPECT_EQ(util::safe_name_part(id), name) << id;

  // Ids that a dropping or replacing rule, Windows' dot stripping or its device names would
  // join: every one keeps a name of its own, and none is a path, a device or ends in ".".
  const std::vector<std::string> ids = {
      "ab",  "a/b",   "a:b",  "a b",  "a_b", "a.b",       "a+b",   "a+2Fb", "a+2Bb", "",
      ".",   "..",    "a",    "a.",   "a..", "a+2E",      "aux",   "+61ux", "AUX",   "aux.",
      "nul", "nul.x", "com1", "lpt1", "con", "c\xc3\xa9", "c\xc3", "c\xa9", "/\\:",  "x.sid",
      "x",   "Bob",   "bob",  "BOB",  "bOb", "+42ob",     "+2B",   "Aux",   "A"};
  std::set<std::string> names;
  for (const auto& id : ids) {
    const std::string name = util::safe_name_part(id);
    // Distinct even where file names ignore letter case (Windows, macOS).
    EXPECT_TRUE(names.insert(util::ascii_lower(name)).second) << id << " -> " << name;
    EXPECT_NE(name, ".");
    EXPECT_NE(name, "..");
    EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
    EXPECT_FALSE(util::is_windows_device_name(name)) << name;
    EXPECT_FALSE(!name.empty() && name.back() == '.') << name;
  }
}

}  // namespace util_text_test
