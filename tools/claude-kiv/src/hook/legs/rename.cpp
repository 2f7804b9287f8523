/*
 * Builds the rename directive as JSON text and sends it through the core at most once per session
 * id, guarded by the coloured marker that finish_wake_clear also writes.
 */
#include "hook/legs/rename.h"

#include "hook/base/adapter_option.h"
#include "hook/base/context_envelope.h"
#include "hook/base/core_cli.h"
#include "hook/base/state_paths.h"
#include "hook/legs/older_host.h"
#include "util/text.h"

namespace hook {

std::string rename_payload(std::string_view name, std::string_view colour, bool emit_now) {
  const std::string_view trimmed = util::trim(colour);
  std::string out = "{\"rename\":\"v1\",\"name\":\"";
  out += json_escape(name);
  out += '"';
  // A colour of only blanks trims to empty, so rename_payload("a", "  ", true) gives
  // {"rename":"v1","name":"a","emit":"now"}.
  if (!trimmed.empty()) {
    out += ",\"color\":\"";
    out += json_escape(trimmed);
    out += '"';
  }
  if (emit_now) out += ",\"emit\":\"now\"";
  out += '}';
  return out;
}

void spawn_rename(HookEnv& env, std::string_view id, std::string_view sid) {
  const auto marker = env.read_state(colored_rel(id));
  // The marker is trimmed, so a stored sid with a trailing line feed still matches.
  if (marker && util::trim(*marker) == sid) return;
  // These returns come before the marker is written, so a later call can still try.
  if (!host_names_sessions(env, id, sid)) return;
  const auto name = env.var("KIV_SESSION_NAME");
  if (!name || util::is_blank(*name)) return;
  const std::string directive = rename_payload(*name, core_string(env, "session_color"), true);
  env.run_core({.args = core::send_directive(id, directive), .stdin_text = "spawn rename"});
  // Written whether or not the send went through: one attempt per session id.
  env.write_state(colored_rel(id), sid);
}

}  // namespace hook
