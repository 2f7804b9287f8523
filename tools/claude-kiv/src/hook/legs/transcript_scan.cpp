#include "hook/legs/transcript_scan.h"

#include <iterator>
#include <utility>

#include "claude_code/transcript_records.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/commune_drop.h"
#include "hook/legs/transcript_tags.h"
#include "hook/legs/transcript_tail.h"
#include "hook/legs/unsent_text.h"
#include "hook/legs/wake.h"
#include "hook/legs/wake_marker.h"
#include "platform/platform.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr auto npos = std::string::npos;

bool holds_agent_text(std::string_view lines) {
  return !claude_code::assistant_texts_from_jsonl(lines).empty();
}

// Writes each commune passage as the drop (stamped, so the drop leg does not arm it again) and
// arms the boundary from a marked one.
void dispatch_communes(HookEnv& env, std::string_view id, std::string_view sid,
                       const std::vector<std::string>& texts) {
  const auto plan = plan_dispatch(texts);
  if (plan.communes.empty()) return;
  // The hook runs in the session's project folder, where the core watches for drops.
  const std::string cwd = util::to_valid_utf8(platform::current_dir().value_or(""));
  for (const auto& body : plan.communes) {
    write_commune_drop(env, cwd, id, body);
    stamp_commune_drop(env, cwd, id);
    if (has_wake_marker(body)) arm_wake(env, id, sid, body);
  }
}

// The complete lines a scan reports from and the cursor past them.
struct ScanRead {
  std::string lines;
  std::uint64_t cursor = 0;
  bool first_look = false;
};

// The complete lines of a read past the cursor.
ScanRead past_cursor(ReadFrom got) {
  const std::size_t consumed = complete_line_prefix(got.bytes).length;
  got.bytes.resize(consumed);
  return {.lines = std::move(got.bytes), .cursor = got.start + consumed, .first_look = false};
}

// A first look reports only the last agent text, so it reads back from the end only as far as
// the complete line that holds it; the cursor goes past every complete line.
std::optional<ScanRead> read_first_look(HookEnv& env, const std::string& path) {
  ScanRead read{.lines = {}, .cursor = 0, .first_look = true};
  const auto walked = any_line_from_file_end(env, path, [&](const TailLine& line) {
    if (!line.ended) {
      // An unfinished line too long to be a record is passed over for good.
      read.cursor = line.start;
      return false;
    }
    if (line.too_long) return false;
    if (!holds_agent_text(line.bytes)) return false;
    read.lines.assign(line.bytes).push_back('\n');
    return true;
  });
  if (walked == TailWalk::Unreadable) return std::nullopt;
  return read;
}

}  // namespace

std::string digest_cursor_record(std::uint64_t offset, std::string_view path) {
  return "v1 " + std::to_string(offset) + " " + std::string(path);
}

std::optional<std::uint64_t> parse_digest_cursor(std::string_view record, std::string_view path) {
  constexpr std::string_view TAG = "v1 ";
  if (!util::starts_with(record, TAG)) return std::nullopt;
  record.remove_prefix(TAG.size());
  const auto blank = record.find(' ');
  if (blank == std::string_view::npos || record.substr(blank + 1) != path) return std::nullopt;
  return util::parse_u64(record.substr(0, blank));
}

TranscriptBatch::TranscriptBatch(HookEnv& env, std::string_view id)
    : env_(&env), id_(id), cursor_rel_(digest_cursor_rel(id)) {}

TranscriptBatch::TranscriptBatch(TranscriptBatch&& other) noexcept
    : texts(std::move(other.texts)),
      env_(std::exchange(other.env_, nullptr)),
      id_(std::move(other.id_)),
      cursor_rel_(std::move(other.cursor_rel_)),
      record_(std::move(other.record_)),
      carried_(other.carried_),
      dirty_(other.dirty_),
      locked_(std::exchange(other.locked_, false)) {}

TranscriptBatch::~TranscriptBatch() { release(); }

void TranscriptBatch::release() {
  if (env_ != nullptr && std::exchange(locked_, false)) env_->unlock_state(cursor_rel_);
}

void TranscriptBatch::save_cursor() {
  if (record_ && !env_->write_state(cursor_rel_, *record_)) {
    log_hook(*env_, "transcript cursor of " + id_ + " could NOT be saved (" + cursor_rel_ +
                        ") — the next scan reads the transcript as a first look and reports only "
                        "its last agent text; texts written before it are not reported");
  }
  record_.reset();
}

void TranscriptBatch::commit() {
  if (env_ == nullptr) return;
  save_cursor();
  if (carried_) clear_unsent_text(*env_, id_);
  carried_ = dirty_ = false;
  release();
}

void TranscriptBatch::keep() {
  if (env_ == nullptr) return;
  // The texts are kept before the cursor moves past their lines: a hook ended between the two
  // reads those lines again, and loses none.
  if (!dirty_) {
    save_cursor();
  } else if (texts.empty()) {
    clear_unsent_text(*env_, id_);
    save_cursor();
  } else if (keep_unsent_text(*env_, id_, texts)) {
    save_cursor();
  }
  record_.reset();
  carried_ = dirty_ = false;
  release();
}

TranscriptBatch scan_transcript(HookEnv& env, std::string_view id, std::string_view sid,
                                const std::string& path, bool settle) {
  if (id.empty() || path.empty()) return {};
  TranscriptBatch batch(env, id);
  const StateLock lock = env.lock_state(batch.cursor_rel_, SCAN_LOCK_WAIT_MS);
  if (lock == StateLock::Busy) {
    log_hook(env, "transcript scan SKIPPED for " + std::string(id) +
                      " — another hook of this endpoint held its transcript cursor for " +
                      std::to_string(SCAN_LOCK_WAIT_MS) +
                      "ms; the new text stays in the transcript for the next scan");
    return batch;
  }
  if (lock == StateLock::Unavailable) {
    log_hook(env, "transcript cursor lock UNAVAILABLE for " + std::string(id) +
                      " — scanning without it; a hook scanning at the same moment may report the "
                      "same text twice");
  }
  batch.locked_ = lock == StateLock::Held;
  if (auto unsent = read_unsent_text(env, id)) {
    batch.carried_ = true;
    // A damaged record reads as no text, and is cleared whatever becomes of this batch.
    batch.dirty_ = unsent->empty();
    batch.texts = std::move(*unsent);
  }
  const auto record = env.read_state(batch.cursor_rel_);
  const auto parsed = record ? parse_digest_cursor(*record, path) : std::nullopt;
  // Held as a flag and a number: GCC 12's release build takes the optional's value for
  // uninitialized in the reads below (-Wmaybe-uninitialized).
  const bool has_cursor = parsed.has_value();
  const std::uint64_t cursor = parsed.value_or(0);
  // A transcript that shrank under its cursor was replaced: its history was never this turn's,
  // so it is read like a transcript seen for the first time.
  bool cursor_usable = has_cursor;
  const auto read = [&]() -> std::optional<ScanRead> {
    if (cursor_usable) {
      auto got = env.read_span(path, cursor, TAIL_LINE_BUDGET);
      if (!got) return std::nullopt;
      const bool past_end = cursor > got->length;
      if (!past_end && (got->bytes.size() < TAIL_LINE_BUDGET || got->bytes.find('\n') != npos)) {
        return past_cursor(ReadFrom{std::move(got->bytes), cursor});
      }
      if (!past_end) {
        // No line feed within the budget: the line at the cursor cannot be a record. The scan
        // looks from the end instead, as at a first look, and so do its settle reads.
        cursor_usable = false;
        log_hook(env, "transcript line at byte " + std::to_string(cursor) + " of " +
                          util::quote(path) + " is longer than the " +
                          std::to_string(TAIL_LINE_BUDGET) +
                          "-byte line budget — skipped unread, with every line up to the last "
                          "agent text after it");
      }
    }
    return read_first_look(env, path);
  };
  auto got = read();
  if (!got) return batch;
  for (int n = 0; settle && n < SETTLE_SLEEPS && !holds_agent_text(got->lines); ++n) {
    env.sleep_ms(SETTLE_SLEEP_MS);
    auto again = read();
    if (!again) break;
    got = std::move(again);
  }
  const bool first_run = got->first_look;
  // The cursor stops after the last complete line: a line still being written is read whole
  // once it is finished, on a first look too.
  const std::string next = digest_cursor_record(got->cursor, path);
  if (got->lines.empty()) {
    if (first_run) batch.record_ = next;
    return batch;
  }
  auto texts = claude_code::assistant_texts_from_jsonl(got->lines);
  if (first_run && texts.size() > 1) texts.erase(texts.begin(), texts.end() - 1);
  dispatch_communes(env, id, sid, texts);
  batch.record_ = next;
  std::erase_if(texts, [](const std::string& t) { return commune_payload(t).has_value(); });
  batch.dirty_ = batch.dirty_ || !texts.empty();
  batch.texts.insert(batch.texts.end(), std::make_move_iterator(texts.begin()),
                     std::make_move_iterator(texts.end()));
  return batch;
}

}  // namespace hook
