/*
 * Joins context pieces with single line feeds, and an empty side is dropped.
 */
#include "hook/context/context_parts.h"

namespace hook {

void put_ahead(std::string& text, std::string_view part) {
  text = text.empty() ? std::string(part) : std::string(part) + "\n" + text;
}

void put_ahead(std::string& text, std::string&& part) {
  if (text.empty()) {
    text = std::move(part);
    return;
  }
  // Reserving once lets the piece grow in place, so only the old text is copied.
  part.reserve(part.size() + 1 + text.size());
  part += '\n';
  part += text;
  text = std::move(part);
}

void append_part(std::string& text, std::string_view part) {
  if (part.empty()) return;
  if (!text.empty()) text += '\n';
  text += part;
}

}  // namespace hook
