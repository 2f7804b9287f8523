// Pure text helpers shared by every area: trimming, UTF-8 handling, quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// ASCII white space only (blank, tab, CR, LF, VT, FF).
bool is_ascii_space(char c);

// Unicode white space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000), as trimming and "contains white space" tests use it.
bool is_unicode_space(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool contains_space(std::string_view s);
// The leading run of characters that are not white space; empty when `s` starts with white space.
std::string_view first_word(std::string_view s);
// A C0 control character or DEL anywhere in `s`.
bool contains_control(std::string_view s);
// A character a reader cannot see, or one that changes how what follows it is shown: a C1
// control, a bidirectional mark, embedding, override or isolate, a zero-width or other invisible
// format character, a soft hyphen.
bool is_hidden_char(char32_t c);
bool contains_hidden(std::string_view s);
bool is_blank(std::string_view s);

// Decodes one UTF-8 character at s[i]; advances i. Invalid bytes decode as U+FFFD, one byte each.
char32_t next_char(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
bool is_valid_utf8(std::string_view s);
// Replaces each invalid sequence by U+FFFD; answers the input unchanged when it is valid.
std::string to_valid_utf8(std::string_view s);
// The largest length <= limit that does not split a UTF-8 character of s.
std::size_t char_boundary_at_or_before(std::string_view s, std::size_t limit);

// The one file or folder name made from an id, the same on every system. Lower-case ASCII
// letters, digits, "-", "_" and "." stay as they are; every other byte, capital letters and "+"
// included, becomes "+" and two upper-case hex digits, so two ids never share a name, even on a
// file system that ignores letter case ("Bob" is "+42ob", "bob" stays "bob"). A final "." and
// the first letter of a Windows device name ("aux", "com1.x") are written the same way, as
// Windows would drop the dot or open the device. The name is never "." or ".." and never
// carries a path.
std::string safe_name_part(std::string_view s);
// "con", "prn", "aux", "nul", "com1".."com9" or "lpt1".."lpt9" in any letter case, before the
// first "." of `name`: Windows opens such a name as a device in every folder.
bool is_windows_device_name(std::string_view name);

// The character classes the name and token rules are built from: ASCII letters (or only the
// lower-case ones) and digits, plus the given punctuation.
enum class Letters { Any, Lower };
bool is_ascii_word_char(char c, std::string_view extra, Letters letters = Letters::Any);
// True when s is not empty and every byte is of that class.
bool is_ascii_word(std::string_view s, std::string_view extra, Letters letters = Letters::Any);

// Lower-case hexadecimal digits of n, zero-padded to at least `width` digits.
std::string hex_digits(std::uint64_t n, int width);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
char ascii_lower(char c);
std::string ascii_lower(std::string_view s);

// The diagnostic quoted form: "..." with \\ \" \t \r \n and \u{hex} for other non-printables
// and hidden characters (`is_hidden_char`).
std::string quote(std::string_view s);
// Appends `c` as \u{hex} (lower-case, no padding): the one visible form every diagnostic writes
// for a character it will not show raw. Which characters get it is each caller's own choice.
void append_brace_escape(std::string& out, char32_t c);

// Replaces every occurrence of `from` by `to` in one pass.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Decimal text of an unsigned number, zero-padded to at least `width` digits.
std::string pad_number(std::uint64_t n, int width);
std::optional<std::uint64_t> parse_u64(std::string_view s);

}  // namespace util
