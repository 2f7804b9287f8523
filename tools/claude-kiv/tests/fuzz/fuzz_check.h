// What every fuzz target shares: a failed invariant aborts with its reason, so libFuzzer keeps
// the input that broke it.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tag_scan/tag_scan.h"

namespace fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// No control character but the line feed, C1 controls (U+0080..U+009F) included: what may reach
// a terminal as typed text.
inline bool typeable(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (text[i] != '\n' && (u < 0x20 || u == 0x7f)) return false;
    if (u == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return false;
    }
  }
  return true;
}

// A typed delivery holds guarded tags (ours, the frame's, Claude Code's wrapper) only as its own
// frame: one "<EVENT" at its start, past blanks, and one "</EVENT>" opening its last line.
inline bool tags_only_as_own_frame(std::string_view text) {
  const std::size_t lead = text.find_first_not_of(' ');
  const std::size_t last_line = text.rfind('\n');
  // A chunk typed on one line keeps its own closing tag: the last one of its opening tag's whole
  // name.
  std::size_t chunk_close = std::string_view::npos;
  if (lead != std::string_view::npos && last_line == std::string_view::npos &&
      text.substr(lead).starts_with("<EVENT")) {
    std::size_t end = lead + 1;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '-' || text[end] == '_')) {
      ++end;
    }
    if (end < text.size() && std::string_view(" \t/>").find(text[end]) != std::string_view::npos) {
      chunk_close = text.rfind("</" + std::string(text.substr(lead + 1, end - lead - 1)) + ">");
    }
  }
  for (auto lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    const std::string_view at = text.substr(lt);
    if (!tag_scan::opens_guarded_tag(at.substr(1))) continue;
    if (lt == lead && at.starts_with("<EVENT")) continue;
    if (last_line != std::string_view::npos && lt == last_line + 1 && at.starts_with("</EVENT>")) {
      continue;
    }
    if (lt == chunk_close) continue;
    return false;
  }
  return true;
}

}  // namespace fuzz
