#include "launch/locate.h"

#include "launch/args.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "util/text.h"

namespace launch {

util::Result<std::string> locate_cli(const std::string& cli, const std::vector<std::string>& argv) {
  if (!platform::is_windows()) {
    if (!platform::find_program(cli)) return util::Error{"cannot find " + cli + " on PATH"};
    return cli;
  }
  const auto found = resolve_windows_cli(cli, platform::get_env("PATH"));
  if (!found) return util::Error{"cannot find " + cli + ".exe, .cmd or .bat on PATH"};
  if (!platform::is_batch_file(*found)) return *found;
  for (const auto& word : argv) {
    if (!platform::batch_safe(word)) {
      return util::Error{"cannot hand " + util::quote(word) + " to " + *found +
                         " through cmd.exe: it holds %, !, \", CR or LF"};
    }
  }
  if (!platform::batch_safe(*found)) {
    return util::Error{"cannot start " + *found +
                       " through cmd.exe: its path holds %, !, \", CR or LF"};
  }
  return *found;
}

}  // namespace launch
