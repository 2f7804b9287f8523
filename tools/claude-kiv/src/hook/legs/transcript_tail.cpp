#include "hook/legs/transcript_tail.h"

#include <algorithm>

#include "claude_code/transcript_records.h"
#include "hook/base/trace.h"
#include "util/text.h"

namespace hook {

namespace {

// A file that keeps shrinking under the walk is given up after this many walks.
constexpr int WALK_TRIES = 3;

TailWalk walk_back(HookEnv& env, const std::string& path, const TailVisit& visit,
                   std::uint64_t chunk_size, std::uint64_t budget) {
  const auto probe = env.read_span(path, 0, 0);
  if (!probe) return TailWalk::Unreadable;
  std::uint64_t pos = probe->length;  // the bytes before it are still to be read
  TailLine line{.bytes = {}, .start = 0, .ended = false};
  std::uint64_t line_end = pos;
  // The part of the line being assembled that lies in chunks already read, kept while it fits
  // in one chunk; a longer line is read again whole once its start is found.
  std::string carry;
  bool carried = true;
  // Meets the line that ends at `line_end` as too long, unread; no line before it is walked.
  const auto too_long = [&]() -> TailWalk {
    log_hook(env, "transcript line ending at byte " + std::to_string(line_end) + " of " +
                      util::quote(path) + " is longer than the " + std::to_string(budget) +
                      "-byte line budget — skipped unread; the lines before it are not looked "
                      "at");
    const TailLine over{.bytes = {}, .start = line_end, .ended = line.ended, .too_long = true};
    return visit(over) ? TailWalk::Stopped : TailWalk::Cut;
  };
  // Visits the line from `start` to `line_end`: its bytes in the chunk, then those in the carry.
  const auto visit_line = [&](std::uint64_t start, std::string_view in_chunk) -> TailWalk {
    if (line_end - start > budget) return too_long();
    std::optional<FileSpan> whole;
    std::string joined;
    line.start = start;
    if (!carried) {
      whole = env.read_span(path, start, line_end - start);
      if (!whole) return TailWalk::Unreadable;
      if (whole->bytes.size() != line_end - start) return TailWalk::Shrank;
      line.bytes = whole->bytes;
    } else if (carry.empty()) {
      line.bytes = in_chunk;
    } else if (in_chunk.empty()) {
      line.bytes = carry;
    } else {
      joined.reserve(in_chunk.size() + carry.size());
      joined.append(in_chunk).append(carry);
      line.bytes = joined;
    }
    if (visit(line)) return TailWalk::Stopped;
    carry.clear();
    carried = true;
    line_end = start == 0 ? 0 : start - 1;
    line.ended = true;
    return TailWalk::Finished;
  };
  while (pos > 0) {
    const std::uint64_t from = pos > chunk_size ? pos - chunk_size : 0;
    const auto chunk = env.read_span(path, from, pos - from);
    if (!chunk) return TailWalk::Unreadable;
    if (chunk->bytes.size() != pos - from) return TailWalk::Shrank;
    const std::string_view bytes = chunk->bytes;
    std::size_t end = bytes.size();  // where the line being assembled ends within the chunk
    while (end > 0) {
      const auto lf = bytes.rfind('\n', end - 1);
      if (lf == std::string_view::npos) break;
      const TailWalk w = visit_line(from + lf + 1, bytes.substr(lf + 1, end - lf - 1));
      if (w != TailWalk::Finished) return w;
      end = lf;
    }
    if (line_end - from > budget) return too_long();
    if (carried && end + carry.size() <= chunk_size) {
      carry.insert(0, bytes.substr(0, end));
    } else {
      carried = false;
      carry.clear();
    }
    pos = from;
  }
  // The file's first line: everything before the first line feed is in the carry, or read again.
  return visit_line(0, {});
}

// Whether a line's reading answers the question; a line that does not is passed over.
bool answers(const claude_code::CompactTrigger& reading) { return reading.is_compact_record; }
bool answers(claude_code::SessionLimitRecord reading) {
  return reading != claude_code::SessionLimitRecord::NotAssistant;
}

// The answer of the last line that `decide` has one for; a reading that answers nothing (its
// default) when no line has one.
template <class Decide>
auto decide_from_end(std::string_view text, Decide decide) -> decltype(decide(text)) {
  decltype(decide(text)) decided{};
  std::size_t end = text.size();
  while (true) {
    const auto nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    decided = decide(line);
    if (answers(decided) || nl == std::string_view::npos) return decided;
    end = nl;
  }
}

// The same over the file at `path`, each line's invalid UTF-8 replaced.
template <class Decide>
auto decide_from_file_end(HookEnv& env, const std::string& path, Decide decide)
    -> decltype(decide(std::string_view{})) {
  decltype(decide(std::string_view{})) decided{};
  if (path.empty()) return decided;
  const auto stopped = any_line_from_file_end(env, path, [&](const TailLine& line) {
    if (line.too_long) return false;
    std::string replaced;
    std::string_view bytes = line.bytes;
    if (!util::is_valid_utf8(bytes)) bytes = replaced = util::to_valid_utf8(bytes);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    decided = decide(bytes);
    return answers(decided);
  });
  if (stopped != TailWalk::Stopped) decided = {};
  return decided;
}

}  // namespace

TailWalk any_line_from_file_end(HookEnv& env, const std::string& path, const TailVisit& visit,
                                std::uint64_t chunk, std::uint64_t line_budget) {
  for (int n = 0; n < WALK_TRIES; ++n) {
    const TailWalk w = walk_back(env, path, visit, std::max<std::uint64_t>(chunk, 1), line_budget);
    if (w == TailWalk::Cut) return TailWalk::Finished;
    if (w != TailWalk::Shrank) return w;
  }
  return TailWalk::Unreadable;
}

std::optional<std::string> last_compact_trigger(std::string_view transcript) {
  return decide_from_end(transcript, claude_code::compact_record_trigger).trigger;
}

bool last_assistant_is_session_limit(std::string_view transcript) {
  return decide_from_end(transcript, claude_code::assistant_record_session_limit) ==
         claude_code::SessionLimitRecord::Banner;
}

std::optional<std::string> compact_trigger(HookEnv& env, const std::string& path) {
  return decide_from_file_end(env, path, claude_code::compact_record_trigger).trigger;
}

bool transcript_tail_is_session_limit(HookEnv& env, const std::string& path) {
  return decide_from_file_end(env, path, claude_code::assistant_record_session_limit) ==
         claude_code::SessionLimitRecord::Banner;
}

}  // namespace hook
