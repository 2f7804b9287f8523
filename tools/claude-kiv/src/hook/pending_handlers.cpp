// Handlers whose behaviour is not built yet: they take their event and do nothing, which is
// the quiet answer Claude Code expects from a hook with nothing to say. A handler leaves this
// file for its own, named for its event, when it is built.
#include "hook/handlers.h"

namespace hook {

void on_pre_tool_use(HookEnv&, const util::Json&) {}

}  // namespace hook
