#include "util/json_scan.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "util/text.h"

namespace util {

namespace {

// No byte of the eight is below 0x20, a double quote, a backslash or 0x80 and above.
bool plain_word(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
  const std::uint64_t below_space = (v - ONES * 0x20) & ~v & HIGH;
  return ((v & HIGH) | below_space | has_zero(v ^ (ONES * '"')) | has_zero(v ^ (ONES * '\\'))) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_high_half(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_half(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The value of the four hexadecimal digits at t[at], absent when they are fewer or not all digits.
std::optional<char32_t> hex4_at(std::string_view t, std::size_t at) {
  if (at + 4 > t.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const int h = hex_value(t[k]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(h);
  }
  return v;
}

// The code unit of a `\uXXXX` escape starting at `at`, absent when it is not one.
std::optional<char32_t> unit_escape(std::string_view t, std::size_t at) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return std::nullopt;
  return hex4_at(t, at + 2);
}

// A checking scan over one text; `pos` moves past what was read.
class Checker {
 public:
  explicit Checker(std::string_view t) : t_(t) {}

  bool document() {
    if (t_.starts_with("\xEF\xBB\xBF")) pos_ = 3;  // the reader skips a byte order mark
    pos_ = skip_space(t_, pos_);
    if (!value()) return false;
    pos_ = skip_space(t_, pos_);
    return pos_ == t_.size();
  }

 private:
  // Objects and arrays are walked with an explicit stack, so deep nesting cannot overflow.
  bool value() {
    std::vector<char> open;  // '{' or '['
    for (;;) {
      if (!scalar_or_open(open)) return false;
      // After a value: close containers or expect the next member or element.
      for (;;) {
        if (open.empty()) return true;
        pos_ = skip_space(t_, pos_);
        if (pos_ >= t_.size()) return false;
        const char c = t_[pos_];
        if (c == ',') {
          pos_ = skip_space(t_, pos_ + 1);
          if (open.back() == '{' && !member_key()) return false;
          break;
        }
        if ((c == '}' && open.back() == '{') || (c == ']' && open.back() == '[')) {
          ++pos_;
          open.pop_back();
          continue;
        }
        return false;
      }
    }
  }

  // A scalar, or an opening bracket (with an empty container closed at once, or the first key
  // of an object read). False on bad syntax.
  bool scalar_or_open(std::vector<char>& open) {
    for (;;) {
      pos_ = skip_space(t_, pos_);
      if (pos_ >= t_.size()) return false;
      const char c = t_[pos_];
      if (c == '{' || c == '[') {
        pos_ = skip_space(t_, pos_ + 1);
        const char close = c == '{' ? '}' : ']';
        if (pos_ < t_.size() && t_[pos_] == close) {
          ++pos_;
          return true;
        }
        // The readers refuse deeper texts: the check does not call one JSON that they refuse.
        if (open.size() >= MAX_JSON_DEPTH) return false;
        open.push_back(c);
        if (c == '{' && !member_key()) return false;
        continue;  // the first member's value or element follows
      }
      if (c == '"') return string();
      if (c == '-' || is_digit(c)) return number();
      return literal("true") || literal("false") || literal("null");
    }
  }

  // `"key" :` at pos_.
  bool member_key() {
    if (pos_ >= t_.size() || t_[pos_] != '"' || !string()) return false;
    pos_ = skip_space(t_, pos_);
    if (pos_ >= t_.size() || t_[pos_] != ':') return false;
    ++pos_;
    return true;
  }

  bool literal(std::string_view word) {
    if (t_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (pos_ < t_.size() && is_digit(t_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool number() {
    if (t_[pos_] == '-') ++pos_;
    if (pos_ < t_.size() && t_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (pos_ < t_.size() && t_[pos_] == '.') {
      ++pos_;
      if (!digits()) return false;
    }
    if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
      if (!digits()) return false;
    }
    return true;
  }

  std::optional<char32_t> hex4() {
    const auto v = hex4_at(t_, pos_);
    if (v) pos_ += 4;
    return v;
  }

  // One UTF-8 character of two to four bytes at pos_: no overlong forms, no surrogates.
  bool utf8_char() {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(t_[pos_ + i]); };
    const auto cont = [&](std::size_t i) { return pos_ + i < t_.size() && (b(i) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c >= 0xC2 && c <= 0xDF && cont(1)) {
      pos_ += 2;
      return true;
    }
    if (c >= 0xE0 && c <= 0xEF && cont(1) && cont(2)) {
      if ((c == 0xE0 && b(1) < 0xA0) || (c == 0xED && b(1) > 0x9F)) return false;
      pos_ += 3;
      return true;
    }
    if (c >= 0xF0 && c <= 0xF4 && cont(1) && cont(2) && cont(3)) {
      if ((c == 0xF0 && b(1) < 0x90) || (c == 0xF4 && b(1) > 0x8F)) return false;
      pos_ += 4;
      return true;
    }
    return false;
  }

  bool string() {
    ++pos_;  // the opening quote
    for (;;) {
      // Plain ASCII runs are the bulk of every line: pass them eight bytes at a time while no
      // byte is a control character, a quote, a backslash or non-ASCII.
      while (pos_ + 8 <= t_.size() && plain_word(t_.data() + pos_)) pos_ += 8;
      while (pos_ < t_.size()) {
        const auto c = static_cast<unsigned char>(t_[pos_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++pos_;
      }
      if (pos_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!utf8_char()) return false;
        continue;
      }
      if (!escape()) return false;
    }
  }

  bool escape() {
    ++pos_;  // the backslash
    if (pos_ >= t_.size()) return false;
    const char e = t_[pos_++];
    if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') return true;
    if (e != 'u') return false;
    // A half of a surrogate pair, alone or paired, reads as its own escape: the decoder pairs
    // the halves or takes a lone one as U+FFFD.
    return hex4().has_value();
  }

  std::string_view t_;
  std::size_t pos_ = 0;
};

std::size_t skip_string(std::string_view t, std::size_t pos) {
  ++pos;
  for (;;) {
    const void* hit = std::memchr(t.data() + pos, '"', t.size() - pos);
    if (hit == nullptr) return t.size();
    const std::size_t quote = static_cast<const char*>(hit) - t.data();
    // The quote closes the string unless an odd run of backslashes stands before it.
    std::size_t slashes = 0;
    while (quote - slashes > pos && t[quote - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote + 1;
    pos = quote + 1;
  }
}

}  // namespace

bool is_json(std::string_view text) { return Checker(text).document(); }

bool json_too_deep(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > MAX_JSON_DEPTH) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::size_t find_lone_surrogate(std::string_view text, std::size_t from) {
  // Backslashes stand only inside strings, so escapes can be walked without tracking them.
  for (std::size_t at = text.find('\\', from); at != std::string_view::npos;
       at = text.find('\\', at)) {
    const auto unit = unit_escape(text, at);
    if (!unit) {
      at += 2;  // any other escape, the escaped backslash among them
      continue;
    }
    if (is_low_half(*unit)) return at;
    if (!is_high_half(*unit)) {
      at += 6;
      continue;
    }
    const auto low = unit_escape(text, at + 6);
    if (!low || !is_low_half(*low)) return at;
    at += 12;
  }
  return std::string_view::npos;
}

std::size_t skip_space(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}

std::size_t skip_value(std::string_view t, std::size_t pos) {
  if (pos >= t.size()) return pos;
  const char c = t[pos];
  if (c == '"') return skip_string(t, pos);
  if (c != '{' && c != '[') {
    while (pos < t.size() && !is_space(t[pos]) && t[pos] != ',' && t[pos] != '}' && t[pos] != ']') {
      ++pos;
    }
    return pos;
  }
  std::size_t depth = 0;
  while (pos < t.size()) {
    const char d = t[pos];
    if (d == '"') {
      pos = skip_string(t, pos);
      continue;
    }
    ++pos;
    if (d == '{' || d == '[') ++depth;
    if ((d == '}' || d == ']') && --depth == 0) return pos;
  }
  return pos;
}

bool key_is(std::string_view raw_key, std::string_view key) {
  if (raw_key.find('\\') == std::string_view::npos) {
    return raw_key.substr(1, raw_key.size() - 2) == key;
  }
  return string_value(raw_key) == key;
}

std::optional<std::string> member_string(const std::optional<std::string_view>& member) {
  return member ? string_value(*member) : std::nullopt;
}

std::optional<std::string> string_value(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  const std::string_view body = value.substr(1, value.size() - 2);
  // Decoded straight into one string of the raw text's size: a value can be hundreds of
  // megabytes, and a general reader would hold it three times over.
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t slash = body.find('\\', i);
    out.append(body.substr(i, slash == std::string_view::npos ? slash : slash - i));
    if (slash == std::string_view::npos) break;
    i = slash + 2;
    if (i > body.size()) return std::nullopt;
    switch (body[i - 1]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto c = hex4_at(body, i);
        if (!c) return std::nullopt;
        i += 4;
        if (is_high_half(*c)) {
          const auto low = body.substr(i, 2) == "\\u" ? hex4_at(body, i + 2) : std::nullopt;
          if (low && is_low_half(*low)) {
            c = 0x10000 + ((*c - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          } else {
            c = REPLACEMENT;
          }
        } else if (is_low_half(*c)) {
          c = REPLACEMENT;
        }
        append_utf8(out, *c);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace util
