/*
 * Arms the wake/clear boundary from a COMMUNE frame in the core's io-event log, for a commune
 * whose drop file the core already consumed. poll_commune_frames returns at once while a clearing
 * latch is pending. Otherwise it runs io_events, parses the JSON `events` array into Frame
 * records, and hands them to choose_frame with a floor taken from the session's start stamp.
 * choose_frame sets aside truncated frames, frames older than the floor and frames with a Source
 * header, then picks the newest remaining frame that carries a wake marker. Each set-aside frame
 * is logged before any arm.
 */
#include "hook/legs/commune_frames.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/legs/commune_drop.h"
#include "hook/legs/latch.h"
#include "hook/legs/wake.h"
#include "hook/legs/wake_marker.h"
#include "util/json.h"
#include "util/text.h"

namespace hook {

namespace {

// Compared exactly, so a kind in any other case is not a commune.
constexpr std::string_view COMMUNE_KIND = "COMMUNE";
// Characters of a commune's head shown in the arm line.
constexpr std::size_t HEAD_CHARS = 100;

// One io-event as far as the leg reads it; members of the wrong type read as their default.
struct Frame {
  // Pointers into the parsed document, kept so the log shows these members exactly as sent. They
  // are valid only while that document lives.
  const util::Json* seq = nullptr;
  const util::Json* at_ms_json = nullptr;
  std::string kind;
  std::string payload;
  // Stays 0 when at_ms is missing, negative or not an integer, so such a frame falls below any
  // nonzero floor.
  std::uint64_t at_ms = 0;
  bool truncated = false;
};

Frame read_frame(const util::Json& event) {
  Frame f;
  f.seq = util::json_member(event, "seq");
  f.at_ms_json = util::json_member(event, "at_ms");
  if (const auto* k = util::json_member(event, "kind"); k != nullptr && k->is_string()) f.kind = *k;
  if (const auto* p = util::json_member(event, "payload"); p != nullptr && p->is_string())
    f.payload = *p;
  if (f.at_ms_json != nullptr && f.at_ms_json->is_number_unsigned()) {
    f.at_ms = f.at_ms_json->get<std::uint64_t>();
  }
  if (const auto* t = util::json_member(event, "truncated"); t != nullptr && t->is_boolean()) {
    f.truncated = t->get<bool>();
  }
  return f;
}

// `absent` stands in for a missing member. A present member is dumped as JSON, so a string seq
// shows with its quotes.
std::string json_form(const util::Json* v, std::string_view absent) {
  return v == nullptr ? std::string(absent) : util::dump_compact(*v);
}

// The session start stamp, else fifteen minutes back (a commune older than that is no handoff).
std::uint64_t frame_floor(HookEnv& env, std::string_view id) {
  // A stamp that does not parse as a number falls through to the fifteen-minute fallback.
  if (const auto stamp = env.read_state(started_rel(id))) {
    if (const auto ms = util::parse_u64(util::trim(*stamp))) return *ms;
  }
  const Millis now = env.now_ms();
  // Keeps the subtraction from wrapping when the clock reads below CLEARING_STALE_MS.
  return now < CLEARING_STALE_MS ? 0 : now - CLEARING_STALE_MS;
}

std::string head_of(std::string_view text) {
  std::size_t end = 0;
  // Counts characters, not bytes: each step moves `end` past one whole character, so the cut never
  // splits one.
  for (std::size_t n = 0; n < HEAD_CHARS && end < text.size(); ++n) util::next_char(text, end);
  return controls_blanked(text.substr(0, end));
}

// A commune frame left out for a reason of its own, which the leg logs in frame order.
struct SkippedFrame {
  const Frame* frame = nullptr;
  std::optional<std::string> author;  // absent: the frame is truncated
};

// What the leg makes of one poll's frames, given the session's floor.
struct FrameChoice {
  std::vector<SkippedFrame> skipped;  // truncated or written by another author
  std::size_t refused = 0;            // older than the floor
  std::uint64_t newest_refused = 0;
  const Frame* chosen = nullptr;  // the newest marked commune that may arm, if any
};

// Whether any frame needs the floor: it is read only then.
bool needs_floor(const std::vector<Frame>& frames) {
  // Truncated frames are set aside before any age test, so only whole commune frames use the
  // floor.
  return std::any_of(frames.begin(), frames.end(),
                     [](const Frame& f) { return f.kind == COMMUNE_KIND && !f.truncated; });
}

FrameChoice choose_frame(const std::vector<Frame>& frames, std::uint64_t floor) {
  FrameChoice c;
  for (const auto& f : frames) {
    if (f.kind != COMMUNE_KIND) continue;
    if (f.truncated) {
      c.skipped.push_back({&f, std::nullopt});
      continue;
    }
    // With floor 1000, a frame at 999 is refused and one at 1000 goes on to the author check.
    if (f.at_ms < floor) {
      ++c.refused;
      c.newest_refused = std::max(c.newest_refused, f.at_ms);
      continue;
    }
    // Checked after the floor, so an old foreign frame counts as refused, not as foreign-authored.
    if (auto author = source_header(f.payload)) {
      c.skipped.push_back({&f, std::move(author)});
      continue;
    }
    // Strictly greater: of two marked frames with equal at_ms, the earlier one in the array stays
    // chosen.
    if (has_wake_marker(f.payload) && (c.chosen == nullptr || f.at_ms > c.chosen->at_ms)) {
      c.chosen = &f;
    }
  }
  return c;
}

}  // namespace

void poll_commune_frames(HookEnv& env, std::string_view id, std::string_view sid) {
  // Without both ids nothing is polled or logged.
  if (id.empty() || sid.empty()) return;
  // An arm is already pending: a frame never re-arms it.
  if (env.read_state(clearing_latch_rel(id))) return;
  const std::string who(id);
  const auto answer = checked_out(env.run_core({.args = core::io_events(id, sid)}));
  if (!answer) {
    // kiv never ran, so nothing was refused.
    const std::string what = is_not_found(answer.error()) ? "commune-frame poll NOT MADE for "
                                                          : "commune-frame poll REFUSED for ";
    log_hook(env, what + who + " — " + answer.error() +
                      "; a recharge ingested this turn will not fire its boundary from the frame "
                      "leg (the drop leg still covers a drop that is still on disk)");
    return;
  }
  // Blank and unparseable answers are logged and treated as no frames.
  if (util::is_blank(answer.value())) {
    log_hook(env, "commune-frame poll for " + who + " answered nothing — treating as no frames");
    return;
  }
  const auto doc = util::parse_json(answer.value());
  if (!doc) {
    log_hook(env, "commune-frame poll for " + who +
                      " returned unparseable JSON — treating as no frames");
    return;
  }
  const util::Json* events = util::json_member(*doc, "events");
  // A missing or non-array `events` member returns without a log line.
  if (events == nullptr || !events->is_array()) return;

  std::vector<Frame> frames;
  frames.reserve(events->size());
  std::vector<std::string> commune_seqs;
  for (const auto& e : *events) {
    frames.push_back(read_frame(e));
    if (frames.back().kind == COMMUNE_KIND)
      commune_seqs.push_back(json_form(frames.back().seq, "?"));
  }
  // The summary appears only when a COMMUNE frame came back. `frames` then holds at least one
  // element for front() and back() to read.
  if (!commune_seqs.empty()) {
    log_hook(env, "commune-frame poll for " + who + " returned " + std::to_string(frames.size()) +
                      " event(s) over seq " + json_form(frames.front().seq, "") + ".." +
                      json_form(frames.back().seq, "") + "; COMMUNE at seq [" +
                      util::join(commune_seqs, ",") + "]");
  }

  // The floor is 0 when no whole commune frame exists. Nothing can be refused by age then, so the
  // refused line below never shows this 0.
  const std::uint64_t floor = needs_floor(frames) ? frame_floor(env, id) : 0;
  const FrameChoice choice = choose_frame(frames, floor);
  // Set-aside frames are logged in array order, truncated and foreign ones interleaved.
  for (const auto& skipped : choice.skipped) {
    if (!skipped.author) {
      log_hook(env, "commune frame for " + who + " is TRUNCATED (" +
                        std::to_string(skipped.frame->payload.size()) +
                        " bytes visible, head kept) — the wake marker, if any, sits past the cut, "
                        "so NO boundary is armed rather than one guessed. Put the marker in the "
                        "commune's first few lines and this cannot recur; for THIS commune, "
                        "re-issue it or clear manually");
    } else {
      log_hook(env, "COMMUNE frame for " + who + " was authored by " + *skipped.author +
                        ", not by this agent — NO boundary armed; core's own summary of an agent "
                        "is not a reset the agent requested");
    }
  }
  // All frames refused by age share this one line, which reports only the newest of them.
  if (choice.refused > 0) {
    log_hook(env, std::to_string(choice.refused) + " COMMUNE frame(s) for " + who +
                      " refused as older than this session (newest refused at_ms " +
                      std::to_string(choice.newest_refused) + " < floor " + std::to_string(floor) +
                      ") — NO boundary armed; the funnel's seq restarts and replays history, and a "
                      "commune predating this session is not a handoff it asked for");
  }
  const Frame* chosen = choice.chosen;
  // With no chosen frame, the poll ends after its log lines and arms nothing.
  if (chosen == nullptr) return;
  const std::string hit = wake_marker_hit(chosen->payload)
                              .value_or(
                                  "matched NOTHING (impossible here — the guard above "
                                  "requires a marker; if you are reading this, the guard "
                                  "and the reporter disagree)");
  log_hook(env, "recharge detected in an ingested COMMUNE frame for " + who + " at seq " +
                    json_form(chosen->seq, "?") + " (at_ms " + json_form(chosen->at_ms_json, "?") +
                    ", " + std::to_string(chosen->payload.size()) +
                    " bytes) — the drop was already consumed by core, so the frame is the only "
                    "surviving evidence; arming the boundary from it. " +
                    hit + " | head: " + head_of(chosen->payload));
  // The frame's payload serves as the commune content, just as commune_drop_leg passes the drop
  // file's content to arm_wake.
  arm_wake(env, id, sid, chosen->payload);
}

}  // namespace hook
