// Joining the pieces of a hook's context answer: one line feed between a text and the next piece,
// an empty side dropped.
#pragma once

#include <string>
#include <string_view>

namespace hook {

// The piece, a line feed and the text (the piece alone for an empty text).
void put_ahead(std::string& text, std::string_view part);
// The same, taking the piece over: a large piece ahead of an empty text is never copied.
void put_ahead(std::string& text, std::string&& part);
// The text, a line feed and the piece; an empty piece changes nothing.
void append_part(std::string& text, std::string_view part);

}  // namespace hook
