// One psyche turn: the kiv core gives a psyche its voice by running `claude-kiv psyche`, which
// runs at most one non-interactive, hook-free Claude Code turn over the psyche's mind file.
// Nothing is kept between invocations: the same inputs always plan the same turn.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"
#include "util/result.h"

namespace psyche {

struct Args {
  std::string id;
  std::string session_id;
  std::string psyche_context_file;
  std::optional<std::string> account;  // trimmed; absent when blank
  // The arguments after the subcommand word: --id, --session-id, --psyche-context-file (all
  // required) and --account, each taking the next argument whatever it looks like.
  static util::Result<Args> parse(const std::vector<std::string>& args);
  bool operator==(const Args&) const = default;
};

// The psyche's answer when there is nothing to run.
inline constexpr std::string_view ACK = "<psyche-ack/>";

struct Ack {
  bool operator==(const Ack&) const = default;
};
struct Turn {
  std::vector<std::string> cmd;
  std::string prompt;  // goes on the inner run's standard input, never on its command line
  bool is_first = false;
  bool operator==(const Turn&) const = default;
};
using Plan = std::variant<Ack, Turn>;

// The whole mind file; an error sentence when it is missing, unreadable or not UTF-8.
util::Result<std::string> read_mind(const std::string& path);
// A mind that holds text starts the session; a blank one continues it.
bool is_first_turn(std::string_view mind);
// The folder of the mind file, where the turn works; none for a bare name or a root.
std::optional<std::string> psyche_cwd(std::string_view mind_file);
std::string turn_prompt(std::string_view mind, std::string_view event);
Plan plan(std::string_view session_id, std::string_view mind, std::string_view event,
          bool safe_mode);
std::vector<std::string> turn_fixed_args();
// -p, --session-id (fresh) or --resume (continued) with the id, the fixed arguments, the
// isolation flags.
std::vector<std::string> turn_argv(std::string_view session_id, bool is_first, bool safe_mode);
// `program` (the located Claude Code) with `argv`, as every inner run starts, in the working
// folder when it exists, on the account's root when it was made.
platform::ProcessSpec psyche_command(const std::string& program,
                                     const std::vector<std::string>& argv,
                                     const std::optional<std::string>& cwd,
                                     const std::optional<std::string>& account);

}  // namespace psyche
