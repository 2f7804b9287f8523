/*
 * Writes the program's usage and version texts to standard output, and the notice for a subcommand
 * missing from this build to standard error. The usage and version answers return 0. not_built
 * returns 2, the same status the router gives an unknown word.
 */
#include "main/usage.h"

#include "platform/platform.h"

namespace cli {

std::string usage_text() {
  return "usage: claude-kiv <subcommand> [arguments]\n"
         "\n"
         "  hook <Event>      handle a Claude Code hook event (payload on standard input)\n"
         "  translate         turn the kiv core's event lines into keystroke lists\n"
         "  digest, history   read a session's transcript\n"
         "  launch, psyche, echo-commune\n"
         "                    start Claude Code sessions for the kiv core\n"
         "  alt init <name>   lay out a per-account Claude Code config root\n"
         "  post-update       reconcile the adapter's Claude Code plugin after an update\n"
         "  version           print the adapter version (also --version, -V)\n"
         "  -h, --help        this text (also no argument at all)\n";
}

// The arguments are ignored, so "--help extra" still prints the usage text and succeeds.
int print_usage(const std::vector<std::string>& /*args*/) {
  platform::write_stdout(usage_text());
  return 0;
}

int print_version(const std::vector<std::string>& /*args*/) {
  // The version comes from the ADAPTER_VERSION constant, not from any file read at run time.
  platform::write_stdout("claude-kiv " + std::string(ADAPTER_VERSION) + "\n");
  return 0;
}

int not_built(std::string_view word) {
  platform::write_stderr("claude-kiv: the " + std::string(word) +
                         " subcommand is not available in this build\n");
  return 2;
}

}  // namespace cli
