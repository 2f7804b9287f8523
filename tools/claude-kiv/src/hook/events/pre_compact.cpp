#include "hook/events/pre_compact.h"

#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/events/handlers.h"

namespace hook {

std::string compact_trigger_record(std::string_view trigger, std::string_view sid) {
  std::string out = "v1 ";
  out += trigger;
  out += ' ';
  out += sid;
  return out;
}

std::optional<std::string> take_recorded_compact_trigger(HookEnv& env, std::string_view id,
                                                         std::string_view sid) {
  const std::string rel = compact_trigger_rel(id);
  const auto record = env.read_state(rel);
  if (!record) return std::nullopt;
  env.remove_state(rel);
  for (const std::string_view trigger : {TRIGGER_AUTO, TRIGGER_MANUAL}) {
    if (*record == compact_trigger_record(trigger, sid)) return std::string(trigger);
  }
  return std::nullopt;  // another session's compaction, or not a record of ours
}

void on_pre_compact(HookEnv& env, const util::Json& payload) {
  const std::string sid = json_str(payload, "session_id");
  const std::string trigger = json_str(payload, "trigger");
  if (sid.empty() || (trigger != TRIGGER_AUTO && trigger != TRIGGER_MANUAL)) return;
  // Only a hosted endpoint's SessionStart(compact) heals, so only it needs the record.
  const auto id = ambient_endpoint(env, json_str(payload, "cwd"));
  if (!id) return;
  if (!env.write_state(compact_trigger_rel(*id), compact_trigger_record(trigger, sid))) {
    log_hook(env, "could not record the compaction trigger (" + trigger + ") for " + *id +
                      " — its SessionStart(compact) falls back to the transcript");
  }
}

}  // namespace hook
