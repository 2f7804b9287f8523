/*
 * Writes and consumes a one-line state record, kept per endpoint id, of how a compaction began.
 * The record is tagged with the session id, so only the same session can claim it. PreCompact is
 * meant to write it before SessionStart(compact) reads it, and the read deletes the record
 * whatever it held.
 */
#include "hook/legs/compact_trigger.h"

#include "hook/base/state_paths.h"
#include "hook/base/trace.h"

namespace hook {

std::string compact_trigger_record(std::string_view trigger, std::string_view sid) {
  std::string out = "v1 ";
  out += trigger;
  out += ' ';
  out += sid;
  return out;
}

void record_compact_trigger(HookEnv& env, const std::string& id, const std::string& trigger,
                            std::string_view sid) {
  if (!env.write_state(compact_trigger_rel(id), compact_trigger_record(trigger, sid))) {
    log_hook(env, "could not record the compaction trigger (" + trigger + ") for " + id +
                      " — its SessionStart(compact) falls back to the transcript");
  }
}

std::optional<std::string> take_recorded_compact_trigger(HookEnv& env, std::string_view id,
                                                         std::string_view sid) {
  const std::string rel = compact_trigger_rel(id);
  const auto record = env.read_state(rel);
  if (!record) return std::nullopt;
  env.remove_state(rel);
  // The match rebuilds each expected record and compares whole strings. A record from another
  // session, or one with an unknown trigger, yields nothing even though it was already removed
  // above.
  for (const std::string_view trigger : {TRIGGER_AUTO, TRIGGER_MANUAL}) {
    if (*record == compact_trigger_record(trigger, sid)) return std::string(trigger);
  }
  return std::nullopt;  // another session's compaction, or not a record of ours
}

}  // namespace hook
