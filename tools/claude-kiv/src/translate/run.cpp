#include "translate/run.h"

#include <optional>

#include "platform/platform.h"
#include "translate/line_handling.h"
#include "translate/park.h"
#include "util/json.h"
#include "util/result.h"
#include "util/text.h"

namespace translate {

namespace {

constexpr std::string_view PREFIX = "claude-kiv translate: ";

// The starting endpoint id from `--id`; an empty value counts as none.
util::Result<std::optional<std::string>> parse_args(const std::vector<std::string>& args) {
  std::optional<std::string> id;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--id") return util::Error{"unknown arg: " + util::quote(args[i])};
    if (i + 1 == args.size()) return util::Error{"--id expects a value"};
    id = args[++i];
  }
  if (id && id->empty()) id.reset();
  return id;
}

// The core names the endpoint on its "init" line; the latest non-empty one wins.
void take_init_id(const util::Json& line, std::optional<std::string>& id) {
  if (!line.is_object()) return;
  const auto type = line.find("type");
  if (type == line.end() || !type->is_string() || type->get_ref<const std::string&>() != "init") {
    return;
  }
  const auto eid = line.find("endpoint_id");
  if (eid == line.end() || !eid->is_string()) return;
  const auto& value = eid->get_ref<const std::string&>();
  if (!value.empty()) id = value;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const auto parsed = parse_args(args);
  if (!parsed) {
    platform::write_stderr(std::string(PREFIX) + parsed.error() + "\n");
    return 2;
  }
  LineContext ctx;
  ctx.endpoint_id = parsed.value();
  ctx.park = [&ctx](std::string_view envelope) { return park_envelope(ctx.endpoint_id, envelope); };
  ctx.note = [](std::string_view line) { platform::write_stderr(line); };
  Pending pending;
  std::string line;
  std::uint64_t number = 0;
  while (platform::read_stdin_line(line)) {
    ++number;
    const auto json = util::parse_json(line);
    if (!json) {
      platform::write_stderr(std::string(PREFIX) + "input line " + std::to_string(number) +
                             " is not valid JSON; skipped\n");
      continue;
    }
    take_init_id(*json, ctx.endpoint_id);
    const Commands answer = translate_line(pending, ctx, *json);
    // The core waits for each answer before it sends the next line: write and flush at once.
    // With no reader left nothing more can be typed: stop, leaving what was parked to the hook.
    if (!answer.empty() && !platform::write_stdout(commands_json(answer) + "\n")) {
      platform::write_stderr(std::string(PREFIX) + "cannot write the answer to input line " +
                             std::to_string(number) + "; stopped\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace translate
