#include "claude_code/locate.h"

#include "claude_code/inner_run.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "platform/program_search.h"
#include "util/text.h"

namespace claude_code {

std::optional<std::string> resolve_windows_cli(std::string_view cli,
                                               const std::optional<std::string>& search_path) {
  return platform::find_file_on_path(cli, CLI_EXTENSIONS, search_path);
}

std::vector<std::string> program_candidates(std::string_view name) {
  std::vector<std::string> out = {std::string(name)};
  for (const auto ext : CLI_EXTENSIONS) out.push_back(std::string(name) + std::string(ext));
  return out;
}

util::Result<std::string> locate_cli(const std::string& cli, const std::vector<std::string>& argv) {
  if (!platform::is_windows()) {
    if (!platform::find_program(cli)) return util::Error{"cannot find " + cli + " on PATH"};
    return cli;
  }
  const auto found = resolve_windows_cli(cli, platform::get_env("PATH"));
  if (!found) return util::Error{"cannot find " + cli + ".exe, .cmd or .bat on PATH"};
  if (auto refusal = cmd_refusal(*found, argv)) return util::Error{std::move(*refusal)};
  return *found;
}

std::optional<std::string> cmd_refusal(const std::string& program,
                                       const std::vector<std::string>& argv) {
  if (!platform::is_batch_file(program)) return std::nullopt;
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
  start.argv = argv_for(probe_safe_mode(start.program));
  if (auto refusal = cmd_refusal(start.program, start.argv)) return util::Error{*refusal};
  return start;
}

}  // namespace claude_code
