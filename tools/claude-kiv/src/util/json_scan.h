// JSON checked and walked without building values. A transcript line is mostly text the digest
// never reads (tool results, file contents); scanning past it costs a fraction of a full parse,
// and only the few members a record needs are read as values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// The deepest nesting of objects and arrays any reader of the program takes: far above what
// Claude Code or the core writes, and low enough that a text nested without end costs no more
// than its length to refuse (a value built level by level costs tens of bytes per level).
inline constexpr std::size_t MAX_JSON_DEPTH = 512;
// The sentence for a text refused for its nesting.
inline constexpr std::string_view JSON_TOO_DEEP = "nested deeper than 512 levels";

// True when the text opens more than MAX_JSON_DEPTH objects and arrays at once (strings skipped;
// the text need not be JSON). One pass, no memory of its own.
bool json_too_deep(std::string_view text);

// Exactly one JSON value, white space around it allowed, every string valid UTF-8 with legal
// escapes: what the JSON reader accepts.
bool is_json(std::string_view text);

// Node cuts a long string inside an emoji and writes the cut half as a lone UTF-16 escape
// (`"\ud83d"`). Every reader of the program takes such an escape as U+FFFD and keeps the text:
// where the next `\u` escape of a lone surrogate half starts at or after `from`, npos for none.
std::size_t find_lone_surrogate(std::string_view text, std::size_t from);

// The following take a text that is_json accepted (or a value span cut from one).

// The value texts of members of an object in one walk over it, in the order of `keys`: for each
// the last member of that key, as the reader keeps it; absent when the text is not an object or
// has no such member.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> member_spans(
    std::string_view object, const std::array<std::string_view, N>& keys);
// Calls `each` with the text of every element of an array, in order; nothing when not an array.
template <class Each>
void for_each_element(std::string_view array, Each&& each);
// The decoded text of a string value; absent when the value is not a string.
std::optional<std::string> string_value(std::string_view value);
// The same for a member `member_spans` may not have found (absent then).
std::optional<std::string> member_string(const std::optional<std::string_view>& member);

// Where the value starting at `pos` ends (one past its last byte).
std::size_t skip_value(std::string_view text, std::size_t pos);
std::size_t skip_space(std::string_view text, std::size_t pos);

// Walks the members of an object: `each(raw key text with its quotes, value text)`.
template <class Each>
void for_each_member(std::string_view object, Each&& each) {
  std::size_t pos = skip_space(object, 0);
  if (pos >= object.size() || object[pos] != '{') return;
  pos = skip_space(object, pos + 1);
  while (pos < object.size() && object[pos] == '"') {
    const std::size_t key_end = skip_value(object, pos);
    const std::string_view raw_key = object.substr(pos, key_end - pos);
    pos = skip_space(object, skip_space(object, key_end) + 1);  // past the colon
    const std::size_t value_end = skip_value(object, pos);
    each(raw_key, object.substr(pos, value_end - pos));
    pos = skip_space(object, value_end);
    if (pos >= object.size() || object[pos] != ',') return;
    pos = skip_space(object, pos + 1);
  }
}

// Whether a raw key (with its quotes) names `key`.
bool key_is(std::string_view raw_key, std::string_view key);

template <std::size_t N>
std::array<std::optional<std::string_view>, N> member_spans(
    std::string_view object, const std::array<std::string_view, N>& keys) {
  std::array<std::optional<std::string_view>, N> found;
  for_each_member(object, [&](std::string_view raw_key, std::string_view value) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key_is(raw_key, keys[i])) found[i] = value;  // the last of equal keys wins
    }
  });
  return found;
}

template <class Each>
void for_each_element(std::string_view array, Each&& each) {
  std::size_t pos = skip_space(array, 0);
  if (pos >= array.size() || array[pos] != '[') return;
  pos = skip_space(array, pos + 1);
  if (pos < array.size() && array[pos] == ']') return;
  while (pos < array.size()) {
    const std::size_t end = skip_value(array, pos);
    each(array.substr(pos, end - pos));
    pos = skip_space(array, end);
    if (pos >= array.size() || array[pos] != ',') return;
    pos = skip_space(array, pos + 1);
  }
}

}  // namespace util
