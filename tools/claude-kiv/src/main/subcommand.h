// The subcommand table: each first command-line word and the area entry that answers it. The
// table knows no hook event names: the router tells a stale dispatch from a typo.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// An area's entry: the arguments after the subcommand word in, the exit status out.
using Run = int (*)(const std::vector<std::string>& args);

struct Subcommand {
  std::string_view word;
  Run run;  // null: the subcommand is not in this build yet
};

extern const std::array<Subcommand, 14> SUBCOMMANDS;

// The row of an exact, case-sensitive word; null for a word the table does not hold.
const Subcommand* find_subcommand(std::string_view word);

// The program's whole job: `argv` is the command line as UTF-8 texts, program name first.
int run(const std::vector<std::string>& argv);

}  // namespace cli
