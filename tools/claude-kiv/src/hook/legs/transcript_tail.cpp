#include "hook/legs/transcript_tail.h"

#include "claude_code/transcript_records.h"
#include "util/text.h"

namespace hook {

namespace {

// Calls `visit` with each line from the last to the first (a CR before the LF dropped) until it
// answers true; answers whether one did.
template <class Visit>
bool any_line_from_end(std::string_view text, Visit visit) {
  std::size_t end = text.size();
  while (true) {
    const auto nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (visit(line)) return true;
    if (nl == std::string_view::npos) return false;
    end = nl;
  }
}

// The answer of the last line that `decide` has one for (a line it has none for answers
// nothing); nothing when no line has one.
template <class Decide>
auto decide_from_end(std::string_view text, Decide decide) -> decltype(decide(text)) {
  decltype(decide(text)) decided;
  any_line_from_end(text, [&](std::string_view line) {
    decided = decide(line);
    return decided.has_value();
  });
  return decided;
}

// The same over the file at `path`, read back from its end only as far as the line that
// decides: windows that double until one holds it whole, or the whole file.
template <class Decide>
auto decide_from_file_end(HookEnv& env, const std::string& path, Decide decide)
    -> decltype(decide(std::string_view{})) {
  if (path.empty()) return {};
  for (std::uint64_t window = TAIL_WINDOW;; window *= 2) {
    const auto got = env.read_last(path, window);
    if (!got) return {};
    std::string_view bytes = got->bytes;
    // A window that begins inside a line drops that part: it is read whole by a wider one.
    if (got->start != 0) {
      const auto lf = bytes.find('\n');
      bytes.remove_prefix(lf == std::string_view::npos ? bytes.size() : lf + 1);
    }
    auto decided = decide_from_end(util::to_valid_utf8(bytes), decide);
    if (decided || got->start == 0) return decided;
  }
}

}  // namespace

std::optional<std::string> last_compact_trigger(std::string_view transcript) {
  return decide_from_end(transcript, claude_code::compact_record_trigger).value_or(std::nullopt);
}

bool last_assistant_is_session_limit(std::string_view transcript) {
  return decide_from_end(transcript, claude_code::assistant_record_is_session_limit)
      .value_or(false);
}

std::optional<std::string> compact_trigger(HookEnv& env, const std::string& path) {
  return decide_from_file_end(env, path, claude_code::compact_record_trigger)
      .value_or(std::nullopt);
}

bool transcript_tail_is_session_limit(HookEnv& env, const std::string& path) {
  return decide_from_file_end(env, path, claude_code::assistant_record_is_session_limit)
      .value_or(false);
}

}  // namespace hook
