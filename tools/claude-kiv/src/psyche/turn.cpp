/*
 * Builds everything one psyche turn needs without running it: the parsed arguments, the mind text,
 * the working folder, the prompt and the Claude Code command line. plan joins the mind and the
 * event into a prompt. It returns an Ack when that prompt is blank. Otherwise it returns a Turn
 * whose argv starts the session with --session-id when the mind has text, or resumes it with
 * --resume when the mind is blank. psyche_command then wraps a located program and its argv into a
 * process spec, with the working folder and the account applied.
 */
#include "psyche/turn.h"

#include <array>

#include "accounts/accounts.h"
#include "claude_code/inner_run.h"
#include "claude_code/isolation.h"
#include "util/flags.h"
#include "util/text.h"

namespace psyche {

namespace {

constexpr std::array<std::string_view, 4> FLAGS = {"--id", "--session-id", "--psyche-context-file",
                                                   "--account"};

bool is_separator(char c) { return platform::is_path_separator(c); }

}  // namespace

util::Result<Args> Args::parse(const std::vector<std::string>& args) {
  const auto parsed = util::parse_valued_flags(args, FLAGS, 3);
  if (!parsed) return util::Error{parsed.error()};
  const auto& v = parsed.value();
  // Both ids are written into one-line answers the core reads line by line.
  if (auto error = util::control_in_values(v, FLAGS, 2)) return *error;
  // Reading v[0] to v[2] through `*` relies on the first three flags being required. v[3], the
  // account, may be absent.
  return Args{*v[0], *v[1], *v[2], util::trimmed_unless_blank(v[3])};
}

util::Result<std::string> read_mind(const std::string& path) {
  auto text = platform::read_file(path);
  if (!text) return util::Error{"cannot read the mind file " + util::quote(path)};
  // A file that reads but is not valid UTF-8 is refused, so the prompt that goes to standard input
  // is always text.
  if (!util::is_valid_utf8(*text)) {
    return util::Error{"the mind file " + util::quote(path) + " is not UTF-8 text"};
  }
  return std::move(*text);
}

bool is_first_turn(std::string_view mind) { return !util::trim(mind).empty(); }

// Trailing separators are dropped, the last part is cut off, and separators that end the parent
// are dropped too. So "/a/b//mind" gives "/a/b", "mind" gives none, "/mind" gives "/" and
// "C:\mind" gives "C:\".
std::optional<std::string> psyche_cwd(std::string_view mind_file) {
  std::string_view path = mind_file;
  while (path.size() > 1 && is_separator(path.back())) path.remove_suffix(1);
  std::size_t slash = path.size();
  while (slash > 0 && !is_separator(path[slash - 1])) --slash;
  if (slash == 0) return std::nullopt;  // a bare name
  std::string_view parent = path.substr(0, slash - 1);
  while (!parent.empty() && is_separator(parent.back())) parent.remove_suffix(1);
  // A file right under a root ("/x", "C:\x") has the root as its parent.
  if (parent.empty() || (parent.size() == 2 && parent[1] == ':')) {
    if (slash == path.size()) return std::nullopt;  // the root itself
    return std::string(path.substr(0, parent.size() + 1));
  }
  return std::string(parent);
}

std::string turn_prompt(std::string_view mind, std::string_view event) {
  // A first turn sends the mind, with its trailing white space trimmed, then a blank line, then
  // the event. A later turn sends the event alone.
  if (!is_first_turn(mind)) return std::string(event);
  std::string out(util::trim_end(mind));
  out += "\n\n";
  out.append(event);
  return out;
}

Plan plan(std::string_view session_id, std::string_view mind, std::string_view event,
          bool safe_mode) {
  const bool first = is_first_turn(mind);
  std::string prompt = turn_prompt(mind, event);
  // A blank prompt comes only from a blank mind with a blank event, because a first turn's mind
  // always holds text.
  if (util::is_blank(prompt)) return Ack{};
  return Turn{turn_argv(session_id, first, safe_mode), std::move(prompt), first};
}

// The psyche reads and writes its own files, nothing else.
std::vector<std::string> turn_fixed_args() {
  return claude_code::inner_turn_args("Read,Edit,Write");
}

std::vector<std::string> turn_argv(std::string_view session_id, bool is_first, bool safe_mode) {
  std::vector<std::string> out = {"-p", is_first ? "--session-id" : "--resume",
                                  std::string(session_id)};
  for (auto& a : turn_fixed_args()) out.push_back(std::move(a));
  for (auto& a : claude_code::isolation_flags(safe_mode)) out.push_back(std::move(a));
  return out;
}

platform::ProcessSpec psyche_command(const std::string& program,
                                     const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd,
                                     const std::optional<std::string>& account) {
  platform::ProcessSpec spec = claude_code::inner_command(program, argv);
  // When there is no folder, or the folder does not exist, spec.cwd is left as inner_command set
  // it.
  if (cwd && platform::is_dir(*cwd)) spec.cwd = *cwd;
  accounts::apply_account(spec, account, "psyche");
  return spec;
}

}  // namespace psyche
