// Notification: Claude Code tells of a session waiting at its idle prompt. The endpoint is
// marked idle again (a core view that went stale heals), unless the session is behind the
// session-limit banner or inside the across-clear quiet window. Other notifications are only
// logged.
#include "hook/base/core_cli.h"
#include "hook/base/identity.h"
#include "hook/base/payload.h"
#include "hook/base/trace.h"
#include "hook/events/handlers.h"
#include "hook/legs/latch.h"
#include "hook/legs/park_redrive.h"
#include "hook/legs/rename.h"
#include "hook/legs/transcript_tail.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view IDLE_PROMPT = "idle_prompt";

}  // namespace

void on_notification(HookEnv& env, const util::Json& payload) {
  const auto id = ambient_endpoint(env, json_str(payload, "cwd"));
  if (!id) return;
  const std::string type = json_str(payload, "notification_type");
  log_hook(env,
           "NOTIFICATION type=" + util::quote(type) + " (idle-heal fires only on idle_prompt)");
  if (type != IDLE_PROMPT) return;
  const std::string sid = json_str(payload, "session_id");
  if (sid.empty()) return;
  if (transcript_tail_is_session_limit(env, json_str(payload, "transcript_path"))) {
    log_hook(env, "NOTIFICATION idle_prompt " + *id +
                      " inside its session-limit window — idle mark SKIPPED; the watcher holds "
                      "busy until reset+60s");
    return;
  }
  if (clearing_check(env, *id, ClearingPhase::IdlePrompt, "Notification(idle_prompt)")) {
    log_hook(env, "NOTIFICATION idle_prompt " + *id +
                      " inside its across-clear quiet window — idle mark SKIPPED; the endpoint "
                      "stays BUSY until SessionStart(clear)");
    return;
  }
  env.run_core({.args = core::state_mark("idle", *id, sid)});
  spawn_rename(env, *id, sid);
  redrive_parked(env, *id, "Notification(idle_prompt)");
}

}  // namespace hook
