/*
 * Runs the echo-commune subcommand: it parses the arguments, reads all of standard input into a
 * bounded TailWindow, and decides whether that input is the transcript or whether the session's
 * log must be found on disk. A transcript tail from either source is wrapped into the summarizer
 * prompt and fed to one inner Claude Code run, whose output is copied to standard output. With no
 * tail at all, the no-transcript marker is printed instead, with status 0. Every message goes to
 * standard error behind PREFIX.
 */
#include "echo_commune/run.h"

#include "accounts/accounts.h"
#include "claude_code/inner_run.h"
#include "claude_code/locate.h"
#include "claude_code/transcript_location.h"
#include "echo_commune/summarizer.h"
#include "platform/platform.h"
#include "util/text.h"

namespace echo_commune {

namespace {

// The exit statuses other than 0: FAILED when the summarizer or an output write fails, BAD_ARGS
// when the arguments do not parse.
constexpr int FAILED = 1;
constexpr int BAD_ARGS = 2;
constexpr std::string_view PREFIX = "claude-kiv echo-commune: ";
constexpr std::string_view DASH = " \xe2\x80\x94 ";

void say(const std::string& sentence) {
  platform::write_stderr(std::string(PREFIX) + sentence + "\n");
}

// Only the part of standard input that can reach the prompt is kept.
TailWindow read_stdin_tail() {
  // Reading goes on until read_stdin_some returns 0, so all of standard input is drained. The
  // window still never holds more than 2 * TAIL_MAX + 1 bytes at once.
  TailWindow window(TAIL_MAX);
  char buf[65536];
  while (const std::size_t n = platform::read_stdin_some(buf, sizeof buf)) {
    window.add(std::string_view(buf, n));
  }
  return window;
}

// The tail of the session's transcript, found under the config roots; absent on a miss.
std::optional<std::string> located_tail(const Args& args) {
  // An id that is not a valid transcript name returns here, so locate_in_candidates never receives
  // it.
  if (!claude_code::is_valid_session_id(args.session_id)) {
    say("session id " + util::quote(args.session_id) +
        " is not a transcript name (ASCII letters, digits, '.', '_', '-') \xe2\x80\x94 not "
        "searched");
    return std::nullopt;
  }
  // Both arguments of search_roots are absent here. A miss returns without a message, and run then
  // prints the no-transcript marker.
  const auto hit = claude_code::locate_in_candidates(
      claude_code::search_roots(std::nullopt, std::nullopt), args.session_id);
  if (!hit) return std::nullopt;
  const auto size = platform::file_size(hit->log).value_or(0);
  // Only the last TAIL_MAX bytes are read: for a 300,000-byte log, from = 300000 - 262144 = 37856.
  // A size that cannot be read counts as 0, so the whole file is read.
  const std::uint64_t from = size > TAIL_MAX ? size - TAIL_MAX : 0;
  const auto read = platform::read_file_from(hit->log, from);
  if (!read) {
    say("cannot read " + hit->log);
    return std::nullopt;
  }
  TailWindow window(TAIL_MAX);
  // Reading from past the start means the first line read may be partial. Marking the window as
  // cut makes tail() drop everything up to the first line feed, even when fewer than TAIL_MAX
  // bytes were added.
  if (from > 0) window.skipped_before();
  window.add(read->bytes);
  std::string tail = window.tail();
  // A tail with no JSON object line is not sent to a summarizer run. This includes one long line
  // with no line feed, which tail() empties.
  if (!holds_json_line(tail)) {
    say(hit->log + " holds no JSON line in its last " + std::to_string(TAIL_MAX) + " bytes");
    return std::nullopt;
  }
  return tail;
}

// Prepares the inner summarizer, sends it the prompt on standard input under the chosen account,
// and copies its output to standard output. A start error, a time-out or a non-zero exit yields
// FAILED with run_detail's explanation.
int summarize(const Args& args, const std::string& tail) {
  // A deadline refusal is only reported; the run still goes ahead.
  if (const auto refused = claude_code::deadline_refusal()) say(*refused);
  const auto start = claude_code::prepare_inner_run(summarizer_args);
  if (!start) {
    say("cannot run the summarizer: " + start.error());
    return FAILED;
  }
  platform::ProcessSpec spec =
      claude_code::inner_command(start.value().program, start.value().argv);
  spec.stdin_text = summarizer_prompt(args.id, tail);
  accounts::apply_account(spec, args.account, "echo-commune");
  const auto result = platform::run_process(spec);
  if (!result.started) {
    say("cannot run the summarizer: " + result.start_error);
    return FAILED;
  }
  if (result.timed_out || result.exit_code != 0) {
    say("the summarizer failed" + std::string(DASH) +
        claude_code::run_detail(result, claude_code::inner_deadline_s()));
    return FAILED;
  }
  // A failed write to standard output also counts as FAILED, even after a good summary.
  return platform::write_stdout(result.out) ? 0 : FAILED;
}

}  // namespace

int run(const std::vector<std::string>& argv) {
  // Argument errors end the run with BAD_ARGS before standard input is read.
  const auto parsed = Args::parse(argv);
  if (!parsed) {
    say(parsed.error());
    return BAD_ARGS;
  }
  const Args& args = parsed.value();
  // Standard input is always drained first, even when it turns out blank and the log is looked up
  // instead.
  const TailWindow input = read_stdin_tail();
  std::optional<std::string> tail;
  if (input_fork(input.kept()) == InputFork::FromStdin) {
    tail = input.tail();
    // Whatever it is, it is no transcript to summarise; the session's own may still be found.
    if (!holds_json_line(*tail)) {
      say("standard input holds no JSON line of a transcript" + std::string(DASH) +
          "looking for the session's transcript instead");
      tail.reset();
    }
  }
  // This is reached both when standard input was blank and when it held no JSON line.
  if (!tail) tail = located_tail(args);
  if (!tail) {
    // A miss is answered with status 0 unless the marker cannot be written.
    const bool ok = platform::write_stdout(no_transcript_marker(args.id, args.session_id) + "\n");
    return ok ? 0 : FAILED;
  }
  return summarize(args, *tail);
}

}  // namespace echo_commune
