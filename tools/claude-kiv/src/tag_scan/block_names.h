// The tags one side writes and another reads, spelled once for both: the core's EVENT frame and
// the hook's delivery blocks (the hook writes them into a session's context, digest cuts them back
// out of a hook's output), and the role editor's draft (translate types it, the hook reads it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tag_scan {

inline constexpr std::string_view FRAME_OPEN = "<EVENT";
inline constexpr std::string_view FRAME_CLOSE = "</EVENT>";

// A block's name and its tags, built from the one spelling of the name: `open()` is "<" and the
// name (attributes or ">" follow), `open_plain()` the same with ">", `close()` is "</", the name
// and ">".
template <std::size_t N>
struct BlockName {
  char open_text[N + 1];   // "<", the name and ">"
  char close_text[N + 2];  // "</", the name and ">"

  consteval BlockName(const char (&name)[N]) : open_text{}, close_text{} {
    open_text[0] = '<';
    close_text[0] = '<';
    close_text[1] = '/';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      open_text[i + 1] = name[i];
      close_text[i + 2] = name[i];
    }
    open_text[N] = '>';
    close_text[N + 1] = '>';
  }

  constexpr std::string_view name() const { return open().substr(1); }
  constexpr std::string_view open() const { return {open_text, N}; }
  constexpr std::string_view open_plain() const { return {open_text, N + 1}; }
  constexpr std::string_view close() const { return {close_text, N + 2}; }
  // The block without attributes around `body`, each tag on a line of its own.
  std::string around(std::string_view body) const {
    std::string out;
    out.reserve(N + 1 + body.size() + N + 4);
    out += open_plain();
    out += '\n';
    out += body;
    out += '\n';
    out += close();
    return out;
  }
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
// The role editor's draft: the role, and the description right after it.
inline constexpr BlockName ROLE_EDIT_BLOCK{"zaru_role_edit"};
inline constexpr BlockName DESC_EDIT_BLOCK{"zaru_desc_edit"};

}  // namespace tag_scan
