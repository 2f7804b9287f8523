// One event line in, one keystroke answer out; the pending state carries an armed wake and a
// stashed rename from one line to a later one.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "translate/directives.h"
#include "translate/keystrokes.h"
#include "util/json.h"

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

Commands translate_line(Pending& pending, const LineContext& ctx, const util::Json& line);
Commands handle_envelope(Pending& pending, const LineContext& ctx, std::string_view envelope);

}  // namespace translate
