// The echo-commune summarizer: when an agent's session ends without a signoff, one isolated,
// read-only, throwaway Claude Code turn turns the tail of its transcript into the context delta
// that survives the reset. What it is given and told; the run is in run.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace echo_commune {

struct Args {
  std::string id;
  std::string session_id;
  std::optional<std::string> account;  // trimmed; absent when blank
  // The arguments after the subcommand word: --id, --session-id (both required) and --account,
  // each taking the next argument whatever it looks like.
  static util::Result<Args> parse(const std::vector<std::string>& args);
  bool operator==(const Args&) const = default;
};

// Standard input carries the transcript, or is blank and the program finds it.
enum class InputFork : std::uint8_t { FromStdin, SelfLocate };
InputFork input_fork(std::string_view stdin_text);

// The bytes of a transcript's tail that reach the summarizer: about 60,000 tokens of JSON lines,
// well inside the model's context beside the prompt.
inline constexpr std::size_t TAIL_MAX = 256 * 1024;

// The last `max` bytes of a text, kept as it is read piece by piece, and its tail: the whole text
// when it holds at most `max` bytes; else what follows the first line feed at or after byte
// `size - max` (empty without one), so a line cut by the bound is dropped whole.
class TailWindow {
 public:
  explicit TailWindow(std::size_t max) : max_(max) {}
  void add(std::string_view bytes);
  // The text began before what was added (a file read from past its start).
  void skipped_before() { cut_ = true; }
  std::string tail() const;
  // What is kept: at most the last 2 * max + 1 bytes read.
  std::string_view kept() const { return kept_; }

 private:
  std::size_t max_;
  std::string kept_;
  bool cut_ = false;
};
// Whether any line of the text is a JSON object, as every transcript line is.
bool holds_json_line(std::string_view text);

// -p, the fixed arguments (the only tool is Read: the summarizer never writes), the isolation
// flags. No session id: the turn adopts and resumes nothing.
std::vector<std::string> summarizer_args(bool safe_mode);
std::string summarizer_prompt(std::string_view agent, std::string_view tail);
// The answer when no transcript was found: a miss is not a failure.
std::string no_transcript_marker(std::string_view agent, std::string_view session);

}  // namespace echo_commune
