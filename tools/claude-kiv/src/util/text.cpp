/*
 * UTF-8 text helpers over string views: decoding and encoding, Unicode-aware trimming and
 * scanning, escaping for file names and diagnostics, and small string and number utilities.
 * next_char is the one decoder. Trimming, first_word, the contains_ tests, validation and quote
 * all step through text with it, so an invalid byte always counts as one U+FFFD character and
 * advances by one byte. The helpers that return a view answer a slice of their input; those that
 * return a string build a new one.
 */
#include "util/text.h"

namespace util {

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_unicode_space(char32_t c) {
  // U+0009..U+000D are tab, LF, VT, FF and CR.
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Precondition: i < s.size(). The lead byte sets the length and its payload bits, and each
// continuation byte adds six more bits. For "\xC3\xA9", len is 2 and c starts at 0x03, then (0x03
// << 6) | 0x29 gives 0xE9.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  // A sequence cut off by the end of s yields U+FFFD and steps one byte, so each remaining byte is
  // then decoded on its own.
  if (i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (a value below the least its length may carry, as C0 80 for zero),
  // values past U+10FFFF, and UTF-16 surrogates.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

// Expects a scalar value up to U+10FFFF. The range tests pick 1 to 4 bytes, the first byte
// carrying the length marker; U+00E9 gives C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Length of the valid UTF-8 character at s[i], or 0 when the bytes there are not one.
std::size_t valid_char_len(std::string_view s, std::size_t i) {
  // ASCII is decided without decoding; otherwise the answer is how far next_char moved.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t before = i;
  const char32_t c = next_char(s, i);
  if (c == 0xFFFD) {
    // A literal U+FFFD is three valid bytes; a replacement for a bad byte advanced by one.
    return i - before == 3 ? 3 : 0;
  }
  return i - before;
}

// Decodes forward from the start, because stepping backward cannot tell where a character begins.
// keep ends up just past the last character that is not white space, so trailing spaces of any
// byte width are cut.
std::string_view trim_end_impl(std::string_view s) {
  // Walk back over whole characters: find the last non-space character's end.
  std::size_t i = 0, keep = 0;
  while (i < s.size()) {
    const char32_t c = next_char(s, i);
    if (!is_unicode_space(c)) keep = i;
  }
  return s.substr(0, keep);
}

}  // namespace

// j decodes ahead, so i moves only past characters already known to be white space.
std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!is_unicode_space(next_char(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Fast path for the common ASCII tail.
  std::size_t e = s.size();
  while (e > 0 && is_ascii_space(s[e - 1])) --e;
  // When what is left ends in an ASCII byte, that byte is not white space (the loop just stopped
  // on it), so the answer is final. Only a trailing multi-byte character, which may be U+00A0 or
  // U+3000, needs the full walk.
  if (e == 0 || static_cast<unsigned char>(s[e - 1]) < 0x80) return s.substr(0, e);
  return trim_end_impl(s.substr(0, e));
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Steps like trim_start but keeps the characters it passes, stopping at the first white space
// character.
std::string_view first_word(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    if (is_unicode_space(next_char(s, next))) break;
    i = next;
  }
  return s.substr(0, i);
}

// Tests bytes, not characters, so tab and newline count. Bytes of multi-byte characters are all
// 0x80 or above and never match.
bool contains_control(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

bool is_hidden_char(char32_t c) {
  if (c >= 0x80 && c < 0xA0) return true;  // C1 controls
  switch (c) {
    case 0xAD:    // soft hyphen
    case 0x61C:   // Arabic letter mark
    case 0x180E:  // Mongolian vowel separator
    case 0xFEFF:  // zero-width no-break space
      return true;
    default:
      return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
             (c >= 0x2060 && c <= 0x206F);
  }
}

// Invalid bytes decode as U+FFFD, which is not a hidden character.
bool contains_hidden(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_hidden_char(next_char(s, i))) return true;
  }
  return false;
}

bool contains_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (is_unicode_space(next_char(s, i))) return true;
  }
  return false;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

// ASCII is skipped byte by byte. Other bytes follow next_char's rules, with a literal U+FFFD told
// apart from a replaced byte by valid_char_len.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = valid_char_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  // Valid input is copied as it is, skipping the rebuild.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = valid_char_len(s, i);
    // Each bad byte becomes one three-byte U+FFFD, so out can outgrow s; the reserve adds only
    // some headroom.
    if (n == 0) {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Steps back over continuation bytes (10xxxxxx) until s[i] starts a character. For "a\xC3\xA9"
// with limit 2, s[2] is a continuation byte, so the answer is 1.
std::size_t char_boundary_at_or_before(std::string_view s, std::size_t limit) {
  if (limit >= s.size()) return s.size();
  std::size_t i = limit;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

namespace {

void append_escaped(std::string& out, unsigned char byte) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  out += '+';
  out += HEX[byte >> 4];
  out += HEX[byte & 0xF];
}

}  // namespace

// Works byte by byte, so a multi-byte character becomes one escape per byte: "é" (C3 A9) is
// "+C3+A9". "+" is not in the kept set, so the escape marker in the input is itself escaped and
// distinct inputs stay distinct.
std::string safe_name_part(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    // A capital is written as a byte too: where names ignore letter case, "Bob" and "bob" must
    // still be two names.
    if (is_ascii_word_char(c, "-_.", Letters::Lower)) {
      out += c;
    } else {
      append_escaped(out, static_cast<unsigned char>(c));
    }
  }
  // A final "." is escaped too: "a." becomes "a+2E", so the result is never "." or "..".
  if (!out.empty() && out.back() == '.') {
    out.pop_back();
    append_escaped(out, '.');
  }
  // Checked on the escaped text, where capitals are already escapes, so only an all-lower-case
  // device name can match here. Escaping its first byte, as "aux" to "+61ux", breaks the match.
  if (is_windows_device_name(out)) {
    const auto first = static_cast<unsigned char>(out.front());
    std::string escaped;
    append_escaped(escaped, first);
    out.replace(0, 1, escaped);
  }
  return out;
}

bool is_windows_device_name(std::string_view name) {
  // The stem ends at the first ".", or is the whole name when there is none; "nul.txt" gives
  // "nul".
  const std::string stem = ascii_lower(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  // Only digits 1 to 9 count, so "com0" is an ordinary name.
  return stem.size() == 4 && (starts_with(stem, "com") || starts_with(stem, "lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool is_ascii_word_char(char c, std::string_view extra, Letters letters) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return letters == Letters::Any;
  if (c >= '0' && c <= '9') return true;
  return extra.find(c) != std::string_view::npos;
}

bool is_ascii_word(std::string_view s, std::string_view extra, Letters letters) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_ascii_word_char(c, extra, letters)) return false;
  }
  return true;
}

// Digits come out lowest first and are reversed at the end. The loop runs while digits remain or
// the width is unmet, so 0x1b with width 1 gives "1b", and 0 with width 1 gives "0".
std::string hex_digits(std::uint64_t n, int width) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (; n != 0 || static_cast<int>(out.size()) < width; n >>= 4) out += HEX[n & 0xF];
  return {out.rbegin(), out.rend()};
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The reserve covers the input and the two quotes; escapes may grow past it.
std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // An invalid byte decodes as U+FFFD and is written as that character, not as an escape.
    const char32_t c = next_char(s, i);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F || is_hidden_char(c)) {
      append_brace_escape(out, c);
      continue;
    }
    append_utf8(out, c);
  }
  out += '"';
  return out;
}

void append_brace_escape(std::string& out, char32_t c) {
  out += "\\u{";
  out += hex_digits(c, 1);
  out += '}';
}

// The search resumes after each match, so matches never overlap and inserted text is never
// searched again: replacing "aa" by "a" in "aaaa" gives "aa".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const auto hit = text.find(from, start);
    if (hit == std::string_view::npos) break;
    out.append(text, start, hit - start);
    out += to;
    start = hit + from.size();
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::size_t total = 0;
  // Reserves each part plus one separator per part, one separator more than is written.
  for (const auto& p : parts) total += p.size() + sep.size();
  std::string out;
  out.reserve(total);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out;
}

// A number already as wide as width comes back unpadded: 7 with width 3 gives "007", and 1234 with
// width 3 stays "1234".
std::string pad_number(std::uint64_t n, int width) {
  std::string digits = std::to_string(n);
  if (static_cast<int>(digits.size()) >= width) return digits;
  return std::string(width - digits.size(), '0') + digits;
}

// An empty string, a sign or any other non-digit gives nullopt. Leading zeros are accepted.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Refuses before v * 10 + d can pass UINT64_MAX. With v = 1844674407370955161, d = 5 passes
    // and gives UINT64_MAX exactly, while d = 6 fails.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace util
