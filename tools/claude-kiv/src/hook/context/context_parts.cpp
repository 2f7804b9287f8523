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

std::string concat(std::vector<std::string> parts) {
  if (parts.size() == 1) return std::move(parts.front());
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (auto& p : parts) {
    out += p;
    std::string().swap(p);  // each part goes as soon as it is copied
  }
  return out;
}

}  // namespace hook
