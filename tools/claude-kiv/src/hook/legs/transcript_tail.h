// What the hook asks the end of a session's transcript: what triggered its last compaction,
// whether its last assistant turn is the session-limit banner, and (for the transcript scan's
// first look) its last agent text. Each answer comes from the last line that has one, so the
// file is read back from its end in fixed chunks and only as far as that line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hook/base/core_run.h"
#include "hook/base/hook_env.h"

namespace hook {

// The bytes read back at a time. A walk holds one chunk and the line it is assembling, so its
// memory follows the longest line it meets, never the file's size.
inline constexpr std::uint64_t TAIL_CHUNK = 64 * 1024;
// A line longer than what one hook answer may carry in all cannot be a record any handler acts
// on: the walk tells it without reading it whole and goes no further back.
inline constexpr std::uint64_t TAIL_LINE_BUDGET = CORE_ANSWER_CAP;

// A line met walking back: its bytes without the line feed that ends it, where it starts in the
// file, and whether a line feed ends it (only the file's last line can lack one; it is empty when
// the file ends in a line feed).
struct TailLine {
  std::string_view bytes;
  std::uint64_t start = 0;
  bool ended = false;
  // Longer than the walk's line budget: its bytes are not read (empty here) and `start` is
  // where it ends (its line feed, or the file's end). It is the last line the walk meets.
  bool too_long = false;
};
using TailVisit = std::function<bool(const TailLine&)>;

// How a walk back ended: a visit answered true, every line was visited, a line too long to read
// ended it, the file shrank under the walk, or it could not be read.
enum class TailWalk : std::uint8_t { Stopped, Finished, Cut, Shrank, Unreadable };

// Calls `visit` with each line of the file at `path`, from the last to the first, until it
// answers true (Stopped; Finished when none did). The walk sees the file as long as it was when
// it began: lines appended meanwhile are left to a later look. A file that shrinks under the walk
// is walked again from its new end, so Shrank is never the answer: one that keeps shrinking is
// Unreadable. A line longer than `line_budget` is met as `too_long`, logged in one line, and ends
// the walk (Finished unless that visit answered true, so Cut is never the answer either).
TailWalk any_line_from_file_end(HookEnv& env, const std::string& path, const TailVisit& visit,
                                std::uint64_t chunk = TAIL_CHUNK,
                                std::uint64_t line_budget = TAIL_LINE_BUDGET);

// `compactMetadata`.`trigger` of the last compact record ("manual", "auto"), absent when none.
std::optional<std::string> last_compact_trigger(std::string_view transcript);
// True when the last assistant record is an API error whose text is the session-limit banner.
bool last_assistant_is_session_limit(std::string_view transcript);

// The same, over the transcript file at `path` (empty path or unreadable file: absent / false).
std::optional<std::string> compact_trigger(HookEnv& env, const std::string& path);
bool transcript_tail_is_session_limit(HookEnv& env, const std::string& path);

}  // namespace hook
