/*
 * Finds the Claude Code program and, on Windows, refuses a batch file whose arguments cmd.exe
 * would reinterpret. locate_cli resolves the name on PATH and checks the arguments with
 * cmd_refusal. prepare_inner_run locates "claude" first with no arguments, then builds the argv
 * from the safe-mode probe of that program, then checks cmd_refusal again on the final argv.
 */
#include "launch/locate.h"

#include "claude_code/inner_run.h"
#include "launch/args.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "util/text.h"

namespace launch {

util::Result<std::string> locate_cli(const std::string& cli, const std::vector<std::string>& argv) {
  if (!platform::is_windows()) {
    // Off Windows the name is returned as given once find_program sees it, not a resolved path.
    if (!platform::find_program(cli)) return util::Error{"cannot find " + cli + " on PATH"};
    return cli;
  }
  const auto found = resolve_windows_cli(cli, platform::get_env("PATH"));
  if (!found) return util::Error{"cannot find " + cli + ".exe, .cmd or .bat on PATH"};
  // The refusal comes before anything starts, so no mangled command line ever runs.
  if (auto refusal = cmd_refusal(*found, argv)) return util::Error{std::move(*refusal)};
  return *found;
}

std::optional<std::string> cmd_refusal(const std::string& program,
                                       const std::vector<std::string>& argv) {
  // A non-batch program never goes through cmd.exe, so its arguments need no check.
  if (!platform::is_batch_file(program)) return std::nullopt;
  // Words are checked one by one so the message quotes the first bad one; the program path comes
  // next, and the whole line's quoting is checked last.
  for (const auto& word : argv) {
    if (!platform::batch_safe(word)) {
      return "cannot hand " + util::quote(word) + " to " + program +
             " through cmd.exe: it holds %, !, CR or LF, or a double quote beside one of "
             "^ & | < > ( )";
    }
  }
  if (!platform::batch_safe(program)) {
    return "cannot start " + program + " through cmd.exe: its path holds %, !, CR or LF";
  }
  if (!platform::batch_command_line(program, argv)) {
    return "cannot hand these arguments to " + program +
           " through cmd.exe: their double quotes would leave one of ^ & | < > ( ) unquoted";
  }
  return std::nullopt;
}

util::Result<InnerStart> prepare_inner_run(
    const std::function<std::vector<std::string>(bool safe_mode)>& argv_for) {
  auto program = locate_cli("claude", {});
  if (!program) return util::Error{program.error()};
  InnerStart start{std::move(program.value()), {}};
  // The argv depends on whether the located program reports safe mode, so the probe must come
  // before the argv is built.
  start.argv = argv_for(claude_code::probe_safe_mode(start.program));
  if (auto refusal = cmd_refusal(start.program, start.argv)) return util::Error{*refusal};
  return start;
}

}  // namespace launch
