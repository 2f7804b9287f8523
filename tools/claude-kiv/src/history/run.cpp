/*
 * Runs the history subcommand: it parses --session and --config-dir, checks the session id,
 * resolves one projects root, and copies the session's log file to standard output unchanged. The
 * root comes from the flag, else CLAUDE_CONFIG_DIR, else the default. The exit status is 0 on
 * success or help, 2 for bad arguments or an unusable session id, and 1 when the log is missing,
 * unreadable or cannot be written out. Errors go to standard error through fail, behind PREFIX.
 */
#include "history/run.h"

#include <array>

#include "claude_code/transcript_location.h"
#include "platform/platform.h"
#include "util/flags.h"
#include "util/text.h"

namespace history {

namespace {

constexpr std::string_view PREFIX = "claude-kiv history: ";
constexpr std::array<std::string_view, 2> FLAGS = {"--session", "--config-dir"};

// Writes the message and returns the given status, so callers can write `return fail(...)` in one
// step.
int fail(int status, std::string_view sentence) {
  platform::write_stderr(std::string(PREFIX) + std::string(sentence) + "\n");
  return status;
}

}  // namespace

util::Result<HistoryArgs> parse_args(const std::vector<std::string>& items) {
  const auto parsed = util::parse_flags(items, FLAGS);
  if (!parsed) return util::Error{parsed.error()};
  const auto& v = parsed.value().values;
  // Values follow the FLAGS order: v[0] is the session, v[1] the config dir.
  return HistoryArgs{v[0], v[1], parsed.value().help};
}

std::optional<std::string> normalize_config_dir(const std::optional<std::string>& value) {
  // A value whose first non-blank character is '{' is dropped, so the environment or default root
  // applies instead.
  if (value && util::trim_start(*value).starts_with("{")) return std::nullopt;
  return value;
}

std::string history_root(const std::optional<std::string>& config_dir,
                         const std::optional<std::string>& env_config_dir) {
  std::optional<std::string> expanded;
  // Only the flag value gets tilde expansion; the environment value is passed on as it is.
  if (config_dir) expanded = claude_code::expand_tilde(*config_dir);
  return claude_code::projects_root(expanded, env_config_dir, std::nullopt);
}

std::optional<std::string> locate_transcript(std::string_view session,
                                             const std::optional<std::string>& config_dir,
                                             const std::optional<std::string>& env_config_dir) {
  const std::string root = history_root(config_dir, env_config_dir);
  // A root that is not a directory is a miss, and find_session_log is not called.
  if (!platform::is_dir(root)) return std::nullopt;
  return claude_code::find_session_log(root, session);
}

int run(const std::vector<std::string>& argv) {
  const auto parsed = parse_args(argv);
  if (!parsed) return fail(2, parsed.error());
  const HistoryArgs& args = parsed.value();
  // Help wins over every other check, even a missing session.
  if (args.help) {
    platform::write_stdout(USAGE);
    return 0;
  }
  // Only after this check passes is *args.session dereferenced below.
  if (const auto problem = claude_code::session_id_problem(args.session)) {
    return fail(2, *problem);
  }
  const auto config_dir = normalize_config_dir(args.config_dir);
  const auto env_config_dir = platform::get_env("CLAUDE_CONFIG_DIR");
  const auto log = locate_transcript(*args.session, config_dir, env_config_dir);
  if (!log) {
    // The root is computed again so the message names the folder that was searched.
    return fail(1, "no transcript of session " + *args.session + " in " +
                       history_root(config_dir, env_config_dir) +
                       ", the projects folder of the Claude Code config root in use");
  }
  platform::FileReader file(*log);
  if (!file.is_open()) return fail(1, "cannot open " + *log);
  // A byte stream: what the file holds goes out as it is, piece by piece.
  std::string buf(1 << 20, '\0');
  for (;;) {
    const auto n = file.read(buf.data(), buf.size());
    // n is empty on a read error and 0 at end of file. If a read fails midway, part of the
    // transcript may already be on standard output.
    if (!n) return fail(1, "cannot read " + *log);
    if (*n == 0) return 0;
    if (!platform::write_stdout(std::string_view(buf.data(), *n))) {
      return fail(1, "cannot write the transcript to standard output");
    }
  }
}

}  // namespace history
