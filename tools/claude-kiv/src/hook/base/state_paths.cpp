/*
 * Builds every state record's relative path as state/<folder>/<sanitised id><ext>. It also picks
 * the byte cap for a record at such a path by matching its folder prefix and extension, so any
 * path these builders produce finds its cap.
 */
#include "hook/base/state_paths.h"

#include "util/text.h"

namespace hook {

std::string sanitize_state_id(std::string_view id) { return util::safe_name_part(id); }

namespace {

// Example: rel("session", "ab", ".sid") gives "state/session/ab.sid".
std::string rel(std::string_view folder, std::string_view id, std::string_view ext) {
  std::string out = "state/";
  out += folder;
  out += '/';
  out += sanitize_state_id(id);
  out += ext;
  return out;
}

}  // namespace

std::size_t state_record_cap(std::string_view rel) {
  struct Larger {
    std::string_view folder;
    std::string_view ext;
    std::size_t cap;
  };
  // The first entry whose prefix and extension both match wins. The two digest entries differ only
  // by extension. SESSION_STARTS_REL's empty extension always passes ends_with, so the prefix
  // alone decides it. Any other path, such as state/session/ab.sid, gets STATE_RECORD_CAP.
  static constexpr Larger LARGER[] = {
      {"state/wake/", ".park", WAKE_PARK_CAP},
      {"state/digest/", ".pos", DIGEST_CURSOR_CAP},
      {"state/digest/", ".unsent", UNSENT_RECORD_CAP},
      {SESSION_STARTS_REL, "", SESSION_STARTS_CAP},
  };
  for (const auto& l : LARGER) {
    if (rel.starts_with(l.folder) && rel.ends_with(l.ext)) return l.cap;
  }
  return STATE_RECORD_CAP;
}

// Records of the session, digest and host folders share a folder per id and differ only by
// extension, which state_record_cap relies on.
std::string sid_state_rel(std::string_view id) { return rel("session", id, ".sid"); }
std::string started_rel(std::string_view id) { return rel("session", id, ".started"); }
std::string colored_rel(std::string_view id) { return rel("session", id, ".colored"); }
std::string wake_park_rel(std::string_view id) { return rel("wake", id, ".park"); }
std::string nudge_rel(std::string_view id) { return rel("nudge", id, ".turn"); }
std::string commune_seen_rel(std::string_view id) { return rel("commune-seen", id, ".stamp"); }
std::string commune_armed_rel(std::string_view id) { return rel("commune-armed", id, ".hash"); }
std::string worker_state_rel(std::string_view agent_id) { return rel("worker", agent_id, ".wid"); }
std::string digest_cursor_rel(std::string_view id) { return rel("digest", id, ".pos"); }
std::string unsent_text_rel(std::string_view id) { return rel("digest", id, ".unsent"); }
std::string clearing_latch_rel(std::string_view id) { return rel("clearing", id, ".latch"); }
std::string compact_trigger_rel(std::string_view id) { return rel("compact", id, ".trigger"); }
std::string rotation_pending_rel(std::string_view id) { return rel("rotation", id, ".pending"); }
std::string rotation_stand_in_rel(std::string_view id) {
  return rel("rotation-stand-in", id, ".record");
}
std::string park_redrive_rel(std::string_view id) { return rel("redrive", id, ".sent"); }
std::string older_host_rel(std::string_view id) { return rel("host", id, ".older"); }
std::string resumed_rel(std::string_view id) { return rel("host", id, ".resumed"); }
std::string resumed_wait_rel(std::string_view id) { return rel("host", id, ".resumed-wait"); }

}  // namespace hook
