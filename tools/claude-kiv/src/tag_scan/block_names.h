// The tags the hook writes into a session's context and digest cuts back out of a hook's output,
// spelled once for both sides: the core's EVENT frame and the hook's own delivery blocks.
#pragma once

#include <cstddef>
#include <string_view>

namespace tag_scan {

inline constexpr std::string_view FRAME_OPEN = "<EVENT";
inline constexpr std::string_view FRAME_CLOSE = "</EVENT>";

// A block's name and its two tags, built from the one spelling of the name: `open()` is "<" and
// the name (attributes or ">" follow), `close()` is "</", the name and ">".
template <std::size_t N>
struct BlockName {
  char open_text[N];       // "<" and the name
  char close_text[N + 2];  // "</", the name and ">"

  consteval BlockName(const char (&name)[N]) : open_text{}, close_text{} {
    open_text[0] = '<';
    close_text[0] = '<';
    close_text[1] = '/';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      open_text[i + 1] = name[i];
      close_text[i + 2] = name[i];
    }
    close_text[N + 1] = '>';
  }

  constexpr std::string_view name() const { return open().substr(1); }
  constexpr std::string_view open() const { return {open_text, N}; }
  constexpr std::string_view close() const { return {close_text, N + 2}; }
};

// The delivered message, as the hook renders each frame.
inline constexpr BlockName MESSAGES_BLOCK{"zaru_messages"};
// The annotation blocks that ride ahead of it.
inline constexpr BlockName MNEMONICS_BLOCK{"zaru_monics"};
inline constexpr BlockName TRUST_WARNING_BLOCK{"zaru_trust_warning"};
inline constexpr BlockName SEAL_BLOCK{"zaru_seal"};
// What a woken session was told to do.
inline constexpr BlockName WAKE_BLOCK{"zaru_wake"};
// The pointer to a spill file that stands in for a delivery too large to show.
inline constexpr BlockName OVERFLOW_BLOCK{"zaru_overflow"};

}  // namespace tag_scan
