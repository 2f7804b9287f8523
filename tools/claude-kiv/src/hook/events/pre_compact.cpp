// PreCompact: the moment Claude Code says how a compaction began, recorded for the
// SessionStart(compact) that follows.
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/events/handlers.h"
#include "hook/legs/compact_trigger.h"

namespace hook {

void on_pre_compact(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string trigger = json_str(payload, "trigger");
  if (sid.empty() || (trigger != TRIGGER_AUTO && trigger != TRIGGER_MANUAL)) return;
  // Only a hosted endpoint's SessionStart(compact) heals, so only it needs the record.
  const auto id = ambient_endpoint(env, json_str(payload, "cwd"));
  if (!id) return;
  record_compact_trigger(env, *id, trigger, sid);
}

}  // namespace hook
