/*
 * Joins context parts: put_ahead puts a part in front with a line feed between, append_part
 * appends one after a line feed and skips empty parts, and concat joins all parts with no
 * separator after reserving their total size.
 */
#include "hook/context_parts.h"

namespace hook {

void put_ahead(std::string& text, std::string_view part) {
  text = text.empty() ? std::string(part) : std::string(part) + "\n" + text;
}

void append_part(std::string& text, std::string_view part) {
  if (part.empty()) return;
  if (!text.empty()) text += '\n';
  text += part;
}

std::string concat(const std::vector<std::string>& parts) {
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto& p : parts) out += p;
  return out;
}

}  // namespace hook
