/*
 * Reads the agent's new transcript text past a per-endpoint byte cursor kept as a state record,
 * guarded by that record's lock from read to write. scan_transcript reads from the cursor,
 * optionally waits for a complete assistant line, hands commune passages to dispatch_communes,
 * moves the cursor and returns the rest. HeldLock releases the cursor lock whenever the scan
 * returns.
 */
#include "hook/transcript_scan.h"

#include "hook/commune_drop.h"
#include "hook/state_paths.h"
#include "hook/trace.h"
#include "hook/wake.h"
#include "hook/wake_marker.h"
#include "platform/platform.h"
#include "tag_scan/transcript_tags.h"
#include "util/text.h"

namespace hook {

namespace {

// Only complete lines count, so a half-written closing line keeps the settle wait going.
bool holds_agent_text(std::string_view bytes) {
  return !tag_scan::assistant_texts_from_jsonl(tag_scan::complete_line_prefix(bytes).text).empty();
}

// Writes each commune passage as the drop (stamped, so the drop leg does not arm it again) and
// arms the boundary from a marked one.
void dispatch_communes(HookEnv& env, std::string_view id, std::string_view sid,
                       const std::vector<std::string>& texts) {
  const auto plan = tag_scan::plan_dispatch(texts);
  if (plan.communes.empty()) return;
  // The hook runs in the session's project folder, where the core watches for drops.
  const std::string cwd = util::to_valid_utf8(platform::current_dir().value_or(""));
  for (const auto& body : plan.communes) {
    write_commune_drop(env, cwd, id, body);
    stamp_commune_drop(env, cwd, id);
    if (has_wake_marker(body)) arm_wake(env, id, sid, body);
  }
}

// Holds a state record's lock for one scope.
class HeldLock {
 public:
  HeldLock(HookEnv& env, std::string_view rel, bool held) : env_(env), rel_(rel), held_(held) {}
  ~HeldLock() {
    if (held_) env_.unlock_state(rel_);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  HookEnv& env_;
  std::string_view rel_;
  bool held_;
};

}  // namespace

std::string digest_cursor_record(std::uint64_t offset, std::string_view path) {
  return "v1 " + std::to_string(offset) + " " + std::string(path);
}

// The path is everything after the first blank, so paths with spaces still match. For example, "v1
// 1420 /p/t.jsonl" gives 1420 for "/p/t.jsonl" and nothing for another path.
std::optional<std::uint64_t> parse_digest_cursor(std::string_view record, std::string_view path) {
  constexpr std::string_view TAG = "v1 ";
  if (!util::starts_with(record, TAG)) return std::nullopt;
  record.remove_prefix(TAG.size());
  const auto blank = record.find(' ');
  if (blank == std::string_view::npos || record.substr(blank + 1) != path) return std::nullopt;
  return util::parse_u64(record.substr(0, blank));
}

std::vector<std::string> scan_transcript(HookEnv& env, std::string_view id, std::string_view sid,
                                         const std::string& path, bool settle) {
  if (id.empty() || path.empty()) return {};
  const std::string cursor_rel = digest_cursor_rel(id);
  const StateLock lock = env.lock_state(cursor_rel, SCAN_LOCK_WAIT_MS);
  if (lock == StateLock::Busy) {
    log_hook(env, "transcript scan SKIPPED for " + std::string(id) +
                      " — another hook of this endpoint held its transcript cursor for " +
                      std::to_string(SCAN_LOCK_WAIT_MS) +
                      "ms; the new text stays in the transcript for the next scan");
    return {};
  }
  if (lock == StateLock::Unavailable) {
    log_hook(env, "transcript cursor lock UNAVAILABLE for " + std::string(id) +
                      " — scanning without it; a hook scanning at the same moment may report the "
                      "same text twice");
  }
  const HeldLock hold(env, cursor_rel, lock == StateLock::Held);
  const auto record = env.read_state(cursor_rel);
  const auto cursor = record ? parse_digest_cursor(*record, path) : std::nullopt;
  // A missing or foreign cursor reads from byte 0.
  const std::uint64_t offset = cursor.value_or(0);
  auto got = env.read_from(path, offset);
  if (!got) return {};
  // At most six waits of 150ms, 900ms in all, well under the 2500ms another scan waits for the
  // lock. Each re-read starts at the same offset, and a failed re-read keeps the last good read.
  for (int n = 0; settle && n < SETTLE_SLEEPS && !holds_agent_text(got->bytes); ++n) {
    env.sleep_ms(SETTLE_SLEEP_MS);
    auto again = env.read_from(path, offset);
    if (!again) break;
    got = std::move(again);
  }
  // A transcript that shrank under its cursor was replaced: its history was never this turn's,
  // so it is read like a transcript seen for the first time.
  const bool first_run = !cursor || got->start != offset;
  const auto [prefix, consumed] = tag_scan::complete_line_prefix(got->bytes);
  // Normally the cursor stops after the last complete line, so a partial line is read again next
  // time: from 1000, 500 bytes whose last newline ends at byte 420 leave it at 1420. A first look
  // skips every byte read.
  const std::uint64_t next = got->start + (first_run ? got->bytes.size() : consumed);
  if (consumed == 0) {
    // With no complete line, only a first look stores its cursor, so old history is not read
    // again; a failed read leaves the cursor untouched.
    if (first_run) env.write_state(cursor_rel, digest_cursor_record(next, path));
    return {};
  }
  auto texts = tag_scan::assistant_texts_from_jsonl(prefix);
  if (first_run && texts.size() > 1) texts.erase(texts.begin(), texts.end() - 1);
  dispatch_communes(env, id, sid, texts);
  // The cursor is written after the communes are dispatched, and commune payloads are dropped from
  // the answer only afterwards, since dispatch needs them.
  env.write_state(cursor_rel, digest_cursor_record(next, path));
  std::erase_if(texts,
                [](const std::string& t) { return tag_scan::commune_payload(t).has_value(); });
  return texts;
}

}  // namespace hook
