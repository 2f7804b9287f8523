#include "translate/run.h"

#include <optional>

#include "msg_park/writer.h"
#include "platform/platform.h"
#include "translate/line_handling.h"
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

}  // namespace

int run(const std::vector<std::string>& args) {
  const auto parsed = parse_args(args);
  if (!parsed) {
    platform::write_stderr(std::string(PREFIX) + parsed.error() + "\n");
    return 2;
  }
  LineContext ctx;
  ctx.endpoint_id = parsed.value();
  ctx.park = [&ctx](std::string_view envelope) {
    return msg_park::park_envelope(ctx.endpoint_id, envelope, [](std::string_view line) {
      platform::write_stderr(std::string(PREFIX) + std::string(line) + "\n");
    });
  };
  // The naming record is let go of however the run ends (the system drops its lock anyway).
  struct FinishParking {
    ~FinishParking() { msg_park::finish_parking(); }
  } finish_parking;
  ctx.note = [](std::string_view line) { platform::write_stderr(line); };
  Pending pending;
  std::string line;
  std::uint64_t number = 0;
  for (;;) {
    const platform::LineOutcome read = platform::read_stdin_line(line, INPUT_LINE_CAP);
    if (read == platform::LineOutcome::End) break;
    ++number;
    if (read == platform::LineOutcome::TooLong) {
      platform::write_stderr(std::string(PREFIX) + "input line " + std::to_string(number) +
                             " is longer than " + std::to_string(INPUT_LINE_CAP) +
                             " bytes; skipped\n");
      continue;
    }
    auto input = read_input_line(std::move(line));
    if (!input) {
      platform::write_stderr(std::string(PREFIX) + "input line " + std::to_string(number) + " is " +
                             input.error() + "; skipped\n");
      continue;
    }
    // The core names the endpoint on its "init" line; the latest non-empty one wins.
    if (const auto& id = input.value().endpoint_id; id && !id->empty()) ctx.endpoint_id = id;
    Commands answer = translate_line(pending, ctx, input.value());
    input = util::Error{};  // the envelope may be as long as the line: gone before the answer
    if (answer.empty()) continue;
    std::string text = commands_json(std::move(answer));
    text += '\n';
    // The core waits for each answer before it sends the next line: write and flush at once.
    // With no reader left nothing more can be typed: stop, leaving what was parked to the hook.
    if (!platform::write_stdout(text)) {
      platform::write_stderr(std::string(PREFIX) + "cannot write the answer to input line " +
                             std::to_string(number) + "; stopped\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace translate
