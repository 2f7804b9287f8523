/*
 * Joins an answer's non-empty slot parts with single line feeds.
 */
#include "hook/context/answer_slots.h"

namespace hook {

std::string join_parts(std::span<std::string> parts) {
  std::size_t size = 0;
  std::string* first = nullptr;
  for (auto& part : parts) {
    if (part.empty()) continue;
    if (first == nullptr) first = &part;
    // One separator is counted before every part after the first. For parts "ab", "", "c" the size
    // is 4.
    size += (size > 0 ? 1 : 0) + part.size();
  }
  if (first == nullptr) return {};
  std::string out = std::move(*first);
  out.reserve(size);
  for (auto* part = first + 1; part != parts.data() + parts.size(); ++part) {
    if (part->empty()) continue;
    out += '\n';
    out += *part;
  }
  return out;
}

}  // namespace hook
