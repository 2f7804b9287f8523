// The one JSON value type of the program (nlohmann::json: objects keep keys in byte order).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The value type's member functions are compiled once, in util/json.cpp, not again in every file
// that uses a JSON value.
extern template class nlohmann::basic_json<>;

namespace util {

using Json = nlohmann::json;

// Whole-text read: the text must be exactly one JSON value (white space around it allowed).
// Invalid UTF-8 is replaced before parsing, so a stray byte never rejects the document, and so
// is a lone surrogate escape (as U+FFFD; the rule is util::find_lone_surrogate's).
std::optional<Json> parse_json(std::string_view text);
// Reads the first JSON value of a text that may carry more lines after it.
std::optional<Json> parse_first_json(std::string_view text);

// Whole-text read of a text already known to be UTF-8 (lone surrogate escapes read as U+FFFD),
// answering the reader's own description of what is wrong when it is not exactly one JSON value.
std::optional<Json> parse_json_explained(std::string_view text, std::string& error);
// The member of an object, absent for a missing key or a value that is not an object.
const Json* json_member(const Json& object, std::string_view key);
// True when the value is present and is exactly this string.
bool json_string_is(const Json* value, std::string_view want);
// The string member of an object; null when the member is missing or of another type, or the
// value is not an object.
const std::string* json_string_member(const Json& object, std::string_view key);
// The same read as text: empty wherever json_string_member is null.
std::string_view json_string_or_empty(const Json& object, std::string_view key);

// Compact one-line form; invalid UTF-8 inside strings is replaced, never thrown on.
std::string dump_compact(const Json& value);
// The same, appended to `out`: a caller that reserved room for a long text holds it only once.
void dump_compact_to(std::string& out, const Json& value);
// Two-space indented form, as rewritten configuration files use.
std::string dump_pretty(const Json& value);

}  // namespace util
