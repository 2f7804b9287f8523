// claude-kiv: one console program, one job per invocation. This file only routes.
#include <optional>
#include <string>
#include <vector>

#include "hook/dispatch.h"
#include "hook/entry.h"
#include "main/subcommand.h"
#include "main/usage.h"
#include "platform/platform.h"
#include "translate/run.h"
#include "util/text.h"

int main(int argc, char** argv) {
  const std::vector<std::string> argv_utf8 = platform::init_process(argc, argv);
  const std::optional<std::string> first =
      argv_utf8.size() > 1 ? std::optional<std::string>(argv_utf8[1]) : std::nullopt;
  const std::vector<std::string> rest(
      argv_utf8.begin() + std::min<std::size_t>(2, argv_utf8.size()), argv_utf8.end());
  using Kind = entry::Subcommand::Kind;
  const entry::Subcommand sub = entry::classify_subcommand(first);
  switch (sub.kind) {
    case Kind::Hook:
      return hook::run_hook_command(rest);
    case Kind::Translate:
      return translate::run(rest);
    case Kind::Version:
      platform::write_stdout("claude-kiv " + std::string(entry::ADAPTER_VERSION) + "\n");
      return 0;
    case Kind::Help:
      platform::write_stdout(entry::usage_text());
      return 0;
    case Kind::Unknown:
      // A hook registration left over from an older command line: quiet, so the session
      // that ran it sees nothing amiss.
      if (hook::is_cc_hook_event(sub.text)) return 0;
      platform::write_stderr("claude-kiv: unknown subcommand " + util::quote(sub.text) +
                             "; run claude-kiv --help for the list\n");
      return 2;
    default:
      return entry::not_built(*first);
  }
}
