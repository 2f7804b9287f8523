// Relative paths of the adapter's state records under its state dir. An id placed in a path is
// written as util::safe_name_part writes it: ids within ASCII letters, digits, "-", "_" and "."
// keep their names, and no two ids share a record.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hook {

std::string sanitize_state_id(std::string_view id);

// The most bytes a record may hold. Most are ids, stamps and marks, a line of a few words; the
// few that carry text or a path have room for the longest their writers write. A longer record
// was not written by the hook: it is damaged, and reads as a missing one.
inline constexpr std::size_t STATE_RECORD_CAP = 4096;
// A wake directive: an agent's instruction for after the clear.
inline constexpr std::size_t WAKE_PARK_CAP = std::size_t{1} << 20;
// The transcript cursor holds the transcript's path, which Windows lets run to 32,767 UTF-16
// units (three UTF-8 bytes each at most).
inline constexpr std::size_t DIGEST_CURSOR_CAP = 128 * 1024;
// The unsent agent text, as JSON: every byte of its room may become up to 9 ("\u0001",).
inline constexpr std::size_t UNSENT_RECORD_CAP = std::size_t{10} * 256 * 1024;
// The session starts: up to 256 session ids, a line each.
inline constexpr std::size_t SESSION_STARTS_CAP = 256 * 1024;
std::size_t state_record_cap(std::string_view rel);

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
// When a hook began its one wait for the lock of the record above while another process held it:
// the hooks after it do not wait again until a hook takes the lock.
std::string resumed_wait_rel(std::string_view id);

}  // namespace hook
