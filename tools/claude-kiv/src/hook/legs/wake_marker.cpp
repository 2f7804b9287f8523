/*
 * Finds wake markers in commune text while ignoring markers quoted as code, and hashes commune
 * content for the loop guard. wake_mask produces a same-length copy with fenced blocks and inline
 * code spans turned to blanks. Every lookup searches that copy and then reads the original text at
 * the offsets it found, which holds only because the lengths match. content_hash_hex runs
 * SipHash-1-3 over the trimmed text plus a terminator byte.
 */
#include "hook/legs/wake_marker.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "util/text.h"

namespace hook {

namespace {

// The fence test skips only these (no vertical tab), as Markdown renderers do.
bool is_fence_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

void blank(std::string& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) s[i] = ' ';
}

// Blanks the inline code spans of one line outside a fence; a stray backtick ends the scan.
void mask_inline_spans(std::string& out, std::size_t begin, std::size_t end) {
  // Backticks pair up in order, the first with the second and so on, and each span is blanked with
  // its backticks. E.g. in "a `b` c `d", the first span goes blank and the lone backtick before d
  // leaves the rest as it is.
  const std::string_view line(out.data() + begin, end - begin);
  std::size_t i = 0;
  for (;;) {
    const auto open = line.find('`', i);
    if (open == std::string_view::npos) return;
    const auto close = line.find('`', open + 1);
    if (close == std::string_view::npos) return;
    blank(out, begin + open, begin + close + 1);
    i = close + 1;
  }
}

// The offsets of the first two real markers, npos where there is none.
std::pair<std::size_t, std::size_t> real_markers(std::string_view text) {
  // The second search begins after the first marker's end, so no bytes of the first are counted
  // again.
  const std::string masked = wake_mask(text);
  const auto first = masked.find(WAKE_MARKER);
  if (first == std::string::npos) return {first, first};
  return {first, masked.find(WAKE_MARKER, first + WAKE_MARKER.size())};
}

// Tests a decoded code point: C0 (up to 0x1F), DEL, and C1 (0x7F to 0x9F).
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::uint64_t rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

// The four 64-bit SipHash state words, starting at the standard initial constants; this code XORs
// no key into them.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  // One SipRound: the add, rotate and xor steps on the four words, in the order SipHash defines.
  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  // Mixes one message word into v3, runs one round (the 1 of 1-3), then mixes it into v0.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view data) {
  SipState s;
  // Whole 8-byte words are read little-endian: the inner loop builds m from byte 7 down to byte 0.
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(data[i + k]);
    s.absorb(m);
  }
  // The last word holds the length modulo 256 in its top byte, with the 0 to 7 leftover bytes
  // below it. E.g. 11 bytes give 11 << 56, with bytes 8, 9 and 10 at shifts 0, 8 and 16.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
  for (std::size_t k = whole; k < data.size(); ++k) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[k])) << (8 * (k - whole));
  }
  s.absorb(last);
  // Finalization: v2 is XORed with 0xFF and three rounds run (the 3 of 1-3) before the words are
  // folded together by XOR.
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::string wake_mask(std::string_view text) {
  std::string out(text);
  bool inside = false;
  std::size_t begin = 0;
  // The <= lets a text that ends in a newline scan one last empty line; the break below ends the
  // loop after the last line.
  while (begin <= out.size()) {
    auto end = out.find('\n', begin);
    if (end == std::string::npos) end = out.size();
    std::size_t first = begin;
    while (first < end && is_fence_space(out[first])) ++first;
    // A fence line toggles the fenced state and is blanked itself, so the opening line, the
    // closing line and everything between them are masked.
    if (std::string_view(out).substr(first, end - first).starts_with("```")) {
      inside = !inside;
      blank(out, begin, end);
    } else if (inside) {
      blank(out, begin, end);
    } else {
      mask_inline_spans(out, begin, end);
    }
    if (end == out.size()) break;
    begin = end + 1;
  }
  return out;
}

bool has_wake_marker(std::string_view text) {
  return wake_mask(text).find(WAKE_MARKER) != std::string::npos;
}

std::string wake_directive(std::string_view text) {
  const auto [first, second] = real_markers(text);
  if (second == std::string::npos) return "";
  const std::size_t start = first + WAKE_MARKER.size();
  return std::string(util::trim(text.substr(start, second - start)));
}

std::optional<std::string> wake_marker_hit(std::string_view text) {
  const auto p = wake_mask(text).find(WAKE_MARKER);
  if (p == std::string::npos) return std::nullopt;
  constexpr std::size_t CONTEXT_CHARS = 40;
  // Character starts before the marker; the window opens 40 characters back.
  std::vector<std::size_t> starts;
  // Records the byte offset of each character before the marker, so the window opens exactly 40
  // characters back rather than 40 bytes, and never inside a multibyte character.
  for (std::size_t i = 0; i < p;) {
    starts.push_back(i);
    util::next_char(text, i);
  }
  const std::size_t window_start =
      starts.size() >= CONTEXT_CHARS ? starts[starts.size() - CONTEXT_CHARS] : 0;
  std::size_t window_end = p;
  // Extends past the marker by its length plus 40 characters, or to the end of the text; the
  // marker is ASCII, so its byte length equals its character count.
  for (std::size_t n = 0; n < WAKE_MARKER.size() + CONTEXT_CHARS && window_end < text.size(); ++n) {
    util::next_char(text, window_end);
  }
  const std::string snippet =
      controls_blanked(text.substr(window_start, window_end - window_start));
  return "matched " + std::string(WAKE_MARKER) + " at byte " + std::to_string(p) + " in [" +
         snippet + "]";
}

std::string controls_blanked(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    // A non-control character is copied as its original bytes, not re-encoded.
    const char32_t c = util::next_char(text, i);
    if (is_control(c)) {
      out += ' ';
    } else {
      out.append(text, at, i - at);
    }
  }
  return out;
}

std::string content_hash_hex(std::string_view text) {
  // Trimming keeps leading and trailing whitespace out of the identity; the 0xFF byte then ends
  // the hashed bytes.
  std::string bytes(util::trim(text));
  bytes += '\xFF';  // the terminator byte belongs to the identity's definition
  const std::uint64_t h = siphash13(bytes);
  // Sixteen hex digits hold all 64 bits of the hash.
  return util::hex_digits(h, 16);
}

}  // namespace hook
