/*
 * Runs the psyche subcommand end to end. It parses the arguments, reads the event from standard
 * input, reads the mind file and plans. It then either prints the acknowledgement or starts one
 * Claude Code turn and maps the outcome to an exit status. Failures before the turn go through
 * generic_failure. A failed turn goes through failed_turn, which picks the gone-session,
 * refused-account or generic line.
 */
#include "psyche/run.h"

#include "claude_code/inner_run.h"
#include "claude_code/locate.h"
#include "platform/platform.h"
#include "psyche/failure.h"
#include "psyche/turn.h"
#include "util/text.h"

namespace psyche {

namespace {

constexpr int BAD_ARGS = 2;
constexpr std::string_view PREFIX = "claude-kiv psyche: ";

// A fault that keeps custody: the core settles any retry or reseed.
int generic_failure(std::string_view label, std::string_view detail) {
  platform::write_stderr(fail_line(label, detail) + "\n");
  return GENERIC_FAIL_EXIT;
}

int failed_turn(const Args& args, const Turn& turn, const platform::ProcessResult& run) {
  // The detail comes from the run result and the inner deadline. turn.is_first decides whether a
  // gone-session signature can count.
  const std::string detail = claude_code::run_detail(run, claude_code::inner_deadline_s());
  switch (classify_failure(turn.is_first, run.out, run.err)) {
    case TurnFailure::SessionGone:
      platform::write_stderr(std::string(PREFIX) + args.id + ": session " +
                             util::quote(args.session_id) + " is gone \xe2\x80\x94 " + detail +
                             "\n");
      return SESSION_GONE_EXIT;
    case TurnFailure::AccountRefused:
      platform::write_stderr(refusal_line(args.id, detail) + "\n");
      return ACCOUNT_REFUSED_EXIT;
    case TurnFailure::Generic:
      break;
  }
  return generic_failure(args.id, detail);
}

}  // namespace

int run(const std::vector<std::string>& argv) {
  const auto parsed = Args::parse(argv);
  if (!parsed) {
    platform::write_stderr(std::string(PREFIX) + parsed.error() + "\n");
    return BAD_ARGS;
  }
  const Args& args = parsed.value();
  // The event is read whole. A blank mind together with a blank event plans only the
  // acknowledgement.
  const std::string event = platform::read_stdin_all();
  const auto mind = read_mind(args.psyche_context_file);
  if (!mind) return generic_failure(args.id, mind.error() + " \xe2\x80\x94 no turn was run");

  // Only a turn needs Claude Code; the isolation flags follow once it is found and asked.
  Plan planned = plan(args.session_id, mind.value(), event, false);
  if (std::holds_alternative<Ack>(planned)) {
    return platform::write_stdout(std::string(ACK) + "\n") ? 0 : GENERIC_FAIL_EXIT;
  }
  Turn& turn = std::get<Turn>(planned);
  // A deadline refusal is only reported; the turn still runs.
  if (const auto refused = claude_code::deadline_refusal()) {
    platform::write_stderr(std::string(PREFIX) + *refused + "\n");
  }
  const auto start = claude_code::prepare_inner_run(
      [&](bool safe_mode) { return turn_argv(args.session_id, turn.is_first, safe_mode); });
  if (!start) return generic_failure(args.id, "claude could not be started: " + start.error());
  // The argv from the plan is replaced by the one prepare_inner_run built through the lambda, with
  // the safe_mode value it chose.
  turn.cmd = start.value().argv;

  platform::ProcessSpec spec = psyche_command(start.value().program, turn.cmd,
                                              psyche_cwd(args.psyche_context_file), args.account);
  // The prompt is moved onto standard input, which leaves turn.prompt empty. failed_turn reads
  // only turn.is_first afterwards.
  spec.stdin_text = std::move(turn.prompt);
  const auto result = platform::run_process(spec);
  if (!result.started) {
    return generic_failure(args.id, "claude could not be started: " + result.start_error);
  }
  // A timeout counts as a failure even when the exit code is zero.
  if (result.timed_out || result.exit_code != 0) return failed_turn(args, turn, result);
  // If the answer cannot be written, a successful turn still ends with status 1.
  return platform::write_stdout(result.out) ? 0 : GENERIC_FAIL_EXIT;
}

}  // namespace psyche
