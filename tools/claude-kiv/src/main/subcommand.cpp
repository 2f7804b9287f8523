/*
 * Routes the first command-line word to its area's entry through the fixed SUBCOMMANDS table. run
 * looks the word up with find_subcommand and hands the entry only the words after it. A row with a
 * null entry answers through not_built. An unknown word ends quietly when it is a hook event name,
 * and with status 2 otherwise.
 */
#include "main/subcommand.h"

#include "alt/init.h"
#include "digest/run.h"
#include "echo_commune/run.h"
#include "history/run.h"
#include "hook/entry.h"
#include "launch/run.h"
#include "main/usage.h"
#include "platform/platform.h"
#include "post_update/run.h"
#include "psyche/run.h"
#include "translate/run.h"
#include "util/text.h"

namespace cli {

// Several words share one entry; find_subcommand takes the first exact match, and all words here
// are distinct.
const std::array<Subcommand, 14> SUBCOMMANDS = {{
    {"alt", alt::run},
    {"digest", digest::run},
    {"echo-commune", echo_commune::run},
    {"history", history::run},
    {"psyche", psyche::run},
    {"post-update", post_update::run},
    {"translate", translate::run},
    {"hook", hook::run},
    {"launch", launch::run},
    {"version", print_version},
    {"--version", print_version},
    {"-V", print_version},
    {"-h", print_usage},
    {"--help", print_usage},
}};

const Subcommand* find_subcommand(std::string_view word) {
  for (const auto& s : SUBCOMMANDS) {
    if (s.word == word) return &s;
  }
  return nullptr;
}

int run(const std::vector<std::string>& argv) {
  // With no word at all the usage text is printed and the status is 0.
  if (argv.size() < 2) return print_usage({});
  const std::string& word = argv[1];
  // Neither the program name nor the subcommand word reaches the entry.
  const std::vector<std::string> rest(argv.begin() + 2, argv.end());
  if (const Subcommand* s = find_subcommand(word)) {
    return s->run != nullptr ? s->run(rest) : not_built(word);
  }
  // A hook registration left over from an older command line: quiet, so the session that ran
  // it sees nothing amiss.
  if (hook::is_hook_event_name(word)) return 0;
  platform::write_stderr("claude-kiv: unknown subcommand " + util::quote(word) +
                         "; run claude-kiv --help for the list\n");
  // Status 2, the same status not_built gives.
  return 2;
}

}  // namespace cli
