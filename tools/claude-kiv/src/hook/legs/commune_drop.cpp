/*
 * Manages the per-endpoint commune drop file under the session's cwd. commune_drop_path builds the
 * path only for a drop-safe id, and drop_target adds a log line for a refused id.
 * write_commune_drop writes the file. stamp_commune_drop records the file's current stamp under
 * commune_seen_rel(id), and examine_commune_drop compares against that record to read each change
 * only once. examine_commune_drop sets aside foreign-authored or unmarked content.
 * commune_drop_leg arms the wake from whatever examine_commune_drop returns.
 */
#include "hook/legs/commune_drop.h"

#include "claude_home/claude_home.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/wake.h"
#include "hook/legs/wake_marker.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view SOURCE_PREFIX = "Source: ";

std::string_view without_trailing_separators(std::string_view cwd) {
  while (!cwd.empty() && (cwd.back() == '/' || cwd.back() == '\\')) cwd.remove_suffix(1);
  return cwd;
}

// The drop path of a usable cwd and id; a refused id is told once per call.
std::optional<std::string> drop_target(HookEnv& env, std::string_view cwd, std::string_view id) {
  // An empty cwd or id yields no path and, unlike a refused id, no log line.
  if (cwd.empty() || id.empty()) return std::nullopt;
  auto path = commune_drop_path(cwd, id);
  if (!path) {
    log_hook(env, "commune drop REFUSED for endpoint id " + util::quote(id) +
                      " — a path separator, a colon, a NUL or an id of only dots would put the "
                      "drop outside " +
                      util::quote(std::string(without_trailing_separators(cwd)) + "/" +
                                  std::string(claude_home::CLAUDE_FOLDER)) +
                      "; nothing is written, read or stamped there");
  }
  return path;
}

}  // namespace

bool is_drop_safe_id(std::string_view id) {
  // The explicit length 4 keeps the NUL inside the set; a plain literal would end at it.
  if (id.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  // An id of only dots, such as `.` or `..`, would name the folder or its parent. An empty id also
  // fails here, because find_first_not_of finds nothing.
  return id.find_first_not_of('.') != std::string_view::npos;
}

std::optional<std::string> commune_drop_path(std::string_view cwd, std::string_view id) {
  if (!is_drop_safe_id(id)) return std::nullopt;
  return std::string(without_trailing_separators(cwd)) + "/" +
         std::string(claude_home::CLAUDE_FOLDER) + "/" + std::string(id) + "-commune.md";
}

bool write_commune_drop(HookEnv& env, std::string_view cwd, std::string_view id,
                        std::string_view body) {
  const auto path = drop_target(env, cwd, id);
  // The environment writes a temporary sibling and renames it into place, creating the
  // `.claude` folder when missing, so the core never ingests half a commune.
  return path && env.write_file(*path, body);
}

void stamp_commune_drop(HookEnv& env, std::string_view cwd, std::string_view id) {
  if (cwd.empty() || id.empty()) return;
  const auto path = commune_drop_path(cwd, id);
  if (!path) return;  // the write that came before already told of the refusal
  // With no file on disk there is no stamp, and nothing is recorded.
  if (const auto stamp = env.file_stamp(*path)) env.write_state(commune_seen_rel(id), *stamp);
}

std::optional<std::string> examine_commune_drop(HookEnv& env, std::string_view cwd,
                                                std::string_view id) {
  const auto path = drop_target(env, cwd, id);
  if (!path) return std::nullopt;
  const std::string seen_rel = commune_seen_rel(id);
  const auto stamp = env.file_stamp(*path);
  const auto seen = env.read_state(seen_rel);
  if (!stamp) {
    // The core ingested the drop: a later drop with an equal stamp is new again.
    if (seen) env.write_state(seen_rel, "");
    return std::nullopt;
  }
  // The two optionals compare equal only when a recorded stamp matches the current one. A missing
  // record never equals a present stamp, so a drop seen for the first time is examined.
  if (seen == stamp) return std::nullopt;
  const auto read = env.read_from(*path, 0);
  // An unreadable file counts as empty content. It is still stamped and then finds no marker.
  const std::string content = read ? util::to_valid_utf8(read->bytes) : std::string();
  // Stamped before it is judged: a drop is read once whatever it holds.
  env.write_state(seen_rel, *stamp);
  // Any `Source:` line makes the drop foreign, whatever author it names.
  if (const auto author = source_header(content)) {
    log_hook(env, "commune drop for " + std::string(id) + " was authored by " + *author +
                      ", not by this agent — examined and stamped, but NO boundary armed; a "
                      "commune the agent did not write is never a request it made");
    return std::nullopt;
  }
  if (!has_wake_marker(content)) return std::nullopt;
  return content;
}

void commune_drop_leg(HookEnv& env, std::string_view id, std::string_view sid, std::string_view cwd,
                      std::string_view label) {
  const auto content = examine_commune_drop(env, cwd, id);
  if (!content) return;
  // value_or gives the log a fixed text when wake_marker_hit reports no match.
  const std::string hit = wake_marker_hit(*content).value_or("matched NOTHING");
  log_hook(env, "recharge drop detected at " + std::string(label) + " for " + std::string(id) +
                    " — arming the wake/clear boundary (the DROP is the trigger; whichever tool "
                    "wrote it is not). " +
                    hit);
  arm_wake(env, id, sid, *content);
}

std::optional<std::string> source_header(std::string_view text) {
  // Only the first line counts: `Source: core  \r\n...` yields `core`. Because the line is
  // end-trimmed before the prefix test, a bare `Source:` never matches, so a returned author is
  // never empty.
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = util::trim_end(line);
  if (!util::starts_with(line, SOURCE_PREFIX)) return std::nullopt;
  return std::string(util::trim(line.substr(SOURCE_PREFIX.size())));
}

}  // namespace hook
