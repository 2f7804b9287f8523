/*
 * Provides the pieces the echo-commune run assembles: argument parsing, the choice between
 * standard input and self-location, the bounded TailWindow, the JSON-line check, and the
 * summarizer turn's arguments and prompt. A TailWindow is fed with add, optionally marked with
 * skipped_before first, and read with tail. holds_json_line then judges that tail. The prompt is
 * PROMPT_HEAD, the agent id, PROMPT_BODY and the tail, joined in that order.
 */
#include "echo_commune/summarizer.h"

#include <array>

#include "claude_code/inner_run.h"
#include "claude_code/isolation.h"
#include "util/flags.h"
#include "util/json.h"
#include "util/text.h"

namespace echo_commune {

namespace {

// Order matters: parsed values come back by index, so v[0] is --id, v[1] is --session-id and v[2]
// is --account. The 2 passed alongside FLAGS in parse covers the first two, which parse
// dereferences without a check.
constexpr std::array<std::string_view, 3> FLAGS = {"--id", "--session-id", "--account"};

// The prompt around its two placeholders: the agent id, then the transcript tail.
constexpr std::string_view PROMPT_HEAD = "You are the echo-commune summarizer for kiv agent \"";
// The agent id lands between the quote that ends PROMPT_HEAD and the quote that opens PROMPT_BODY.
// The tail follows the separator line at the end.
constexpr std::string_view PROMPT_BODY =
    "\" \xe2\x80\x94 the session below ended without a signoff, and your summary is the context "
    "delta that survives it.\n"
    "The input is the tail of a Claude Code session transcript (JSONL, one event per line).\n"
    "Write a concise commune-style context delta in markdown: current task + status, decisions "
    "made, and immediate next steps. State facts from the transcript only \xe2\x80\x94 no "
    "speculation, no preamble, no closing remarks.\n"
    "Do NOT compile a roster of peer agents: name another agent only where the transcript shows "
    "a direct exchange with it. Machine/host/node names (window titles like `agent @ HOST`, CI "
    "runner boxes, `kiv endpoint list` node headers) are computers an agent runs ON, not agents "
    "\xe2\x80\x94 never list a host as a peer or an agent.\n"
    "Slice the delta so kiv routes each part to the right durable tier: put everything specific "
    "to THIS project (its task, files, and decisions) inside <project-context>\xe2\x80\xa6"
    "</project-context>, and any cross-project, role, or standing-identity context inside "
    "<live-context>\xe2\x80\xa6</live-context>. Untagged text defaults to the live tier, so tag "
    "project-specific detail to keep it out of the durable identity. Output the sliced delta and "
    "nothing else.\n"
    "\n"
    "---- transcript tail ----\n";

}  // namespace

util::Result<Args> Args::parse(const std::vector<std::string>& args) {
  const auto parsed = util::parse_valued_flags(args, FLAGS, 2);
  if (!parsed) return util::Error{parsed.error()};
  const auto& v = parsed.value();
  // Both ids are written into one-line answers the core reads line by line.
  if (auto error = util::control_in_values(v, FLAGS, 2)) return *error;
  // The first two values are dereferenced directly. An account that is blank becomes absent; any
  // other account is trimmed.
  return Args{*v[0], *v[1], util::trimmed_unless_blank(v[2])};
}

InputFork input_fork(std::string_view stdin_text) {
  // Only blankness decides: any non-blank input, JSON or not, is FromStdin, and run checks its
  // content afterwards.
  return util::is_blank(stdin_text) ? InputFork::SelfLocate : InputFork::FromStdin;
}

// Appends the bytes, and once kept_ reaches 2 * max + 1 bytes, cuts it back to the last max bytes.
// With max 10, adding 15 bytes and then 6 gives 21 bytes, which triggers the erase down to 10;
// cut_ then records that bytes were lost.
void TailWindow::add(std::string_view bytes) {
  kept_.append(bytes);
  // Trimmed only now and then, so a long input costs one move per `max` bytes read.
  if (kept_.size() >= 2 * max_ + 1) {
    kept_.erase(0, kept_.size() - max_);
    cut_ = true;
  }
}

// An uncut text of at most max bytes is returned whole. Otherwise the last max bytes are taken and
// everything up to and including their first line feed is dropped. With max 10 and the 13 kept
// bytes "ab\ncdefghij\nk", the window starts at "c" and the tail is "k". A window that begins
// exactly at a line start loses that line too.
std::string TailWindow::tail() const {
  const std::string_view kept = kept_;
  if (!cut_ && kept.size() <= max_) return kept_;
  const std::string_view window = kept.substr(kept.size() > max_ ? kept.size() - max_ : 0);
  const auto nl = window.find('\n');
  if (nl == std::string_view::npos) return "";
  return std::string(window.substr(nl + 1));
}

// Scans line by line, trimming each line. Only lines starting with '{' are parsed, and the first
// one that parses to an object answers true. A last line without a line feed is still checked, and
// empty text gives false.
bool holds_json_line(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = util::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() != '{') continue;
    const auto value = util::parse_json(line);
    if (value && value->is_object()) return true;
  }
  return false;
}

// The order is -p, then inner_turn_args for the Read tool, then isolation_flags for safe_mode.
// Each string is moved out of its temporary vector.
std::vector<std::string> summarizer_args(bool safe_mode) {
  // Non-interactive with the prompt on standard input, and reading only: it never writes.
  std::vector<std::string> out = {"-p"};
  for (auto& a : claude_code::inner_turn_args("Read")) out.push_back(std::move(a));
  for (auto& a : claude_code::isolation_flags(safe_mode)) out.push_back(std::move(a));
  return out;
}

std::string summarizer_prompt(std::string_view agent, std::string_view tail) {
  std::string out;
  // Reserving the exact total means the four appends never reallocate.
  out.reserve(PROMPT_HEAD.size() + agent.size() + PROMPT_BODY.size() + tail.size());
  out.append(PROMPT_HEAD);
  out.append(agent);
  out.append(PROMPT_BODY);
  out.append(tail);
  return out;
}

// The session and agent are inserted as given, without quoting.
std::string no_transcript_marker(std::string_view agent, std::string_view session) {
  return "(echo-commune: no transcript located for session " + std::string(session) + " of " +
         std::string(agent) + " \xe2\x80\x94 no context delta captured for this reset)";
}

}  // namespace echo_commune
