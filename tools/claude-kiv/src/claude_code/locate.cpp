/*
 * Turns a program name into a file to start. locate_cli treats a name with a path separator as the
 * file itself and otherwise checks PATH. On Windows, extensions are added, and a .cmd or .bat that
 * is found must then pass cmd_refusal for the given arguments. prepare_inner_run locates claude
 * with no arguments, probes safe mode, builds the real arguments and runs cmd_refusal again on
 * them.
 */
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

// For "claude": claude, claude.exe, claude.cmd, claude.bat, in that order.
std::vector<std::string> program_candidates(std::string_view name) {
  std::vector<std::string> out = {std::string(name)};
  for (const auto ext : CLI_EXTENSIONS) out.push_back(std::string(name) + std::string(ext));
  return out;
}

namespace {

// The way round cmd.exe, for every refusal of a shim.
constexpr std::string_view NATIVE_CLI =
    "; the native claude.exe (Claude Code's own installer puts it in ~/.local/bin) starts "
    "without cmd.exe and takes any argument";

bool holds_separator(std::string_view name) {
  for (const char c : name) {
    if (platform::is_path_separator(c)) return true;
  }
  return false;
}

bool has_cli_extension(std::string_view name) {
  // Lower-cased first, so "CLAUDE.EXE" counts as carrying an extension.
  const std::string lower = util::ascii_lower(name);
  for (const auto ext : CLI_EXTENSIONS) {
    if (util::ends_with(lower, ext)) return true;
  }
  return false;
}

// A `cli` that names a folder is the program itself: as given when it carries one of the
// extensions, else with each extension in turn. No search path is looked at.
util::Result<std::string> resolve_cli_path(const std::string& cli) {
  // Off Windows, or when an extension is already present, only the name as given is tried. On
  // Windows, "C:\tools\claude" is tried as claude.exe, then .cmd, then .bat.
  if (!platform::is_windows() || has_cli_extension(cli)) {
    if (platform::is_file(cli)) return cli;
    return util::Error{"cannot find " + cli};
  }
  for (const auto ext : CLI_EXTENSIONS) {
    std::string candidate = cli + std::string(ext);
    if (platform::is_file(candidate)) return candidate;
  }
  return util::Error{"cannot find " + cli + ".exe, .cmd or .bat"};
}

}  // namespace

util::Result<std::string> locate_cli(const std::string& cli, const std::vector<std::string>& argv) {
  util::Result<std::string> found = cli;
  if (holds_separator(cli)) {
    found = resolve_cli_path(cli);
  } else if (!platform::is_windows()) {
    // Off Windows the lookup only confirms the name is on PATH; the bare name itself stays the
    // result.
    if (!platform::find_program(cli)) found = util::Error{"cannot find " + cli + " on PATH"};
  } else if (auto on_path = resolve_windows_cli(cli, platform::get_env("PATH"))) {
    found = std::move(*on_path);
  } else {
    found = util::Error{"cannot find " + cli + ".exe, .cmd or .bat on PATH"};
  }
  // Only a Windows result is checked against cmd.exe, so failures and other platforms return here.
  if (!found || !platform::is_windows()) return found;
  if (auto refusal = cmd_refusal(found.value(), argv)) return util::Error{std::move(*refusal)};
  return found;
}

std::optional<std::string> cmd_refusal(const std::string& program,
                                       const std::vector<std::string>& argv) {
  if (!platform::is_batch_file(program)) return std::nullopt;
  // Arguments are checked before the program path and the whole command line, so the first refusal
  // names the offending argument.
  for (const auto& word : argv) {
    if (const auto hazard = platform::batch_hazard(word)) {
      return "cannot hand the argument " + util::quote(word) + " to " + program +
             " through cmd.exe: it holds " + *hazard + ", which cmd.exe reads as syntax" +
             std::string(NATIVE_CLI);
    }
  }
  if (const auto hazard = platform::batch_hazard(program)) {
    return "cannot start " + program + " through cmd.exe: its path holds " + *hazard +
           std::string(NATIVE_CLI);
  }
  if (!platform::batch_command_line(program, argv)) {
    return "cannot hand these arguments to " + program +
           " through cmd.exe: their double quotes would leave one of ^ & | < > ( ) unquoted" +
           std::string(NATIVE_CLI);
  }
  return std::nullopt;
}

util::Result<InnerStart> prepare_inner_run(
    const std::function<std::vector<std::string>(bool safe_mode)>& argv_for) {
  // With no arguments, this refusal can only concern the path and a bare command line; the real
  // arguments are checked once built.
  auto program = locate_cli("claude", {});
  if (!program) return util::Error{program.error()};
  InnerStart start{std::move(program.value()), {}};
  // The probe must come first, because argv_for chooses its isolation flags from whether the build
  // accepts --safe-mode.
  start.argv = argv_for(probe_safe_mode(start.program));
  if (auto refusal = cmd_refusal(start.program, start.argv)) return util::Error{*refusal};
  return start;
}

}  // namespace claude_code
