// Relative paths of the adapter's state records under its state dir. An id placed in a path is
// written as util::safe_name_part writes it: ids within ASCII letters, digits, "-", "_" and "."
// keep their names, and no two ids share a record.
#pragma once

#include <string>
#include <string_view>

namespace hook {

std::string sanitize_state_id(std::string_view id);

std::string sid_state_rel(std::string_view id);
std::string started_rel(std::string_view id);
std::string colored_rel(std::string_view id);
std::string wake_park_rel(std::string_view id);
std::string nudge_rel(std::string_view id);
std::string commune_seen_rel(std::string_view id);
std::string commune_armed_rel(std::string_view id);
std::string worker_state_rel(std::string_view agent_id);
std::string digest_cursor_rel(std::string_view id);
std::string clearing_latch_rel(std::string_view id);
// The agent text the core has not taken, kept under the transcript cursor's lock.
std::string unsent_text_rel(std::string_view id);

inline constexpr std::string_view LATE_HEAL_REL = "state/late-heal.sid";
// The sessions whose SessionStart ran under this adapter, one sanitised id a line, newest last.
inline constexpr std::string_view SESSION_STARTS_REL = "state/session-starts.sids";
// The trigger PreCompact saw for an endpoint's session, for that session's SessionStart(compact).
std::string compact_trigger_rel(std::string_view id);
// A boundary rotation the core did not take, for the session's next hooks to retry.
std::string rotation_pending_rel(std::string_view id);
// What a rotation retry record that cannot be changed should say, in a folder of its own.
std::string rotation_stand_in_rel(std::string_view id);
// The parked messages an endpoint's last park redrive was sent for.
std::string park_redrive_rel(std::string_view id);
// The endpoint's session on a host before 2.1, and whether its parked messages wait for the
// redrive that host could not take at its start.
std::string older_host_rel(std::string_view id);
// The session id an older host's SessionStart(resume) bound the endpoint to, and the host
// process that start ran under: the proof a later hook of that process takes custody by.
std::string resumed_rel(std::string_view id);

}  // namespace hook
