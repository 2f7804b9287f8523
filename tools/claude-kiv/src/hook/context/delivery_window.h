// Where a drained delivery can reach the model: which hosts hand a PreToolUse answer's context on.
#pragma once

#include <string>
#include <string_view>

#include "hook/base/hook_env.h"
#include "util/json.h"

namespace hook {

// True when the host that sent this PreToolUse payload passes the answer's additional context to
// the model. 2.1.x does, and its payloads carry members 2.0.x and 1.0.x never send; those two run
// the hook but drop its context, so a delivery handed to them there would reach no one.
bool host_takes_pretool_context(const util::Json& payload);

}  // namespace hook
