// One event line in, one keystroke answer out; the pending state carries an armed wake and a
// stashed rename from one line to a later one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "translate/directives.h"
#include "translate/keystrokes.h"
#include "util/result.h"

namespace translate {

struct Pending {
  std::optional<std::string> wake;
  std::optional<Rename> rename;  // never with an empty name
};

// What a line handler may reach: the endpoint this process types for, the park, and the
// diagnostic stream.
struct LineContext {
  // Directives that type into the session are honoured only from the endpoint itself.
  std::optional<std::string> endpoint_id;
  std::function<bool(std::string_view envelope)> park;
  std::function<void(std::string_view line)> note;  // one diagnostic line, line feed included
};

// What translate reads of one input line. No other member is looked at, so a value the program
// does not read (a number past double's range, say) never costs the line.
struct InputLine {
  bool event = false;                      // "type" is the string "event"
  std::optional<std::string> envelope;     // an event's "envelope", when it is a string
  std::optional<std::string> endpoint_id;  // an "init" line's "endpoint_id", when a string
};
// Refused, with what the line "is", when the text is not one JSON value; invalid UTF-8 is
// replaced first. The text is taken whole, so a line of hundreds of megabytes is held at most
// twice while it is read: the text and the decoded envelope.
util::Result<InputLine> read_input_line(std::string text);

Commands translate_line(Pending& pending, const LineContext& ctx, const InputLine& line);
Commands handle_envelope(Pending& pending, const LineContext& ctx, std::string_view envelope);

}  // namespace translate
