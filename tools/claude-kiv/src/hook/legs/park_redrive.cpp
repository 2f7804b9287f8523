#include "hook/legs/park_redrive.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "hook/base/core_cli.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "hook/context/render_frames.h"
#include "msg_park/folder.h"
#include "tag_scan/block_names.h"
#include "tag_scan/tag_scan.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view RECORD_V1 = "v1";
constexpr std::string_view RECORD_VERSION = "v2";
// The record of parked messages asked for PARK_REDRIVE_MAX_ASKS times whose give-up was logged.
constexpr std::uint32_t ASKS_GIVEN_UP = PARK_REDRIVE_MAX_ASKS + 1;

// A redrive notice is a frame of a few hundred bytes: a longer file is a message.
constexpr std::uint64_t NOTICE_PEEK_BYTES = 2048;

constexpr std::string_view NOTICE_TEXTS[] = {PARK_REDRIVE_TEXT, COMPACT_REDRIVE_TEXT};

struct Fingerprint {
  std::uint64_t count = 0;
  std::uint64_t hash = 0;
};

// The message names up to and including `newest` (names sort in arrival order): their count and
// an FNV-1a hash of them, each followed by a line feed.
Fingerprint fingerprint(const std::vector<std::string>& names, std::string_view newest) {
  Fingerprint f{0, 14695981039346656037ull};
  for (const auto& name : names) {
    if (std::string_view(name) > newest) break;
    ++f.count;
    for (const char c : name + '\n') {
      f.hash ^= static_cast<unsigned char>(c);
      f.hash *= 1099511628211ull;
    }
  }
  return f;
}

// The words of a record, separated by single blanks.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  text = util::trim(text);
  while (!text.empty()) {
    const auto blank = text.find(' ');
    words.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return words;
}

bool is_record(const std::vector<std::string_view>& words) {
  return (words.size() == 4 && words[0] == RECORD_V1) ||
         (words.size() == 5 && words[0] == RECORD_VERSION);
}

// Why a park with files in it holds nothing to ask for.
std::string why_none(const ParkLook& look) {
  std::string why;
  if (look.stuck > 0) {
    why = "the " + std::to_string(look.stuck) + " park file(s) left (first " +
          util::quote(look.first_stuck) +
          ") cannot be read by any drain; they are stuck there until someone removes them, and a "
          "turn for them would carry nothing";
  }
  if (look.unknown > 0) {
    why += why.empty() ? "the park files looked into hold no message; " : "; ";
    why += "the " + std::to_string(look.unknown) + " park file(s) after the first " +
           std::to_string(PARK_PEEK_LIMIT - 1) +
           " were not looked into, so a message among them is held back behind these until a "
           "prompt drains the park";
  }
  return why;
}

// How many of the names were parked after the newest one the record names.
std::size_t parked_after(std::string_view record, const std::vector<std::string>& names) {
  const auto words = words_of(record);
  if (!is_record(words)) return 0;
  return static_cast<std::size_t>(std::count_if(
      names.begin(), names.end(), [&words](const std::string& n) { return n > words[2]; }));
}

std::string ask_text(std::uint32_t ask) {
  return "ask " + std::to_string(ask) + " of " + std::to_string(PARK_REDRIVE_MAX_ASKS);
}

}  // namespace

std::string parked_count_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " parked message" : " parked messages");
}

std::string park_redrive_record(const std::vector<std::string>& messages, std::uint32_t asks) {
  const std::string newest = messages.empty() ? std::string() : messages.back();
  const Fingerprint f = fingerprint(messages, newest);
  return std::string(RECORD_VERSION) + " " + std::to_string(f.count) + " " + newest + " " +
         util::hex_digits(f.hash, 16) + " " + std::to_string(asks) + "\n";
}

bool park_drained_since(std::string_view record, const std::vector<std::string>& messages) {
  const auto words = words_of(record);
  if (!is_record(words)) return true;
  const Fingerprint f = fingerprint(messages, words[2]);
  return util::parse_u64(words[1]) != f.count || words[3] != util::hex_digits(f.hash, 16);
}

std::uint32_t park_redrive_asks(std::string_view record) {
  const auto words = words_of(record);
  if (!is_record(words)) return 0;
  if (words[0] == RECORD_V1) return 1;
  const auto asks = util::parse_u64(words[4]);
  if (!asks || *asks == 0) return 1;
  return *asks > ASKS_GIVEN_UP ? ASKS_GIVEN_UP : static_cast<std::uint32_t>(*asks);
}

bool is_own_redrive_notice(std::string_view file, std::string_view id) {
  const std::string_view whole = parked_first_frame(file);
  if (whole.empty() || !util::is_blank(file.substr(whole.size()))) return false;
  const std::string_view frame = util::trim(whole);
  const auto gt = frame.find('>');
  const std::string_view tag = frame.substr(0, gt);
  // A chunk ("<EVENT-PART") is part of a longer delivery, never a notice.
  if (tag.size() <= tag_scan::FRAME_OPEN.size() || tag[tag_scan::FRAME_OPEN.size()] != ' ') {
    return false;
  }
  const auto from = tag_scan::attr_value(tag, "from");
  if (!from || tag_scan::attr_unescape(*from) != id) return false;
  const std::string body = tag_scan::body_unescape(
      frame.substr(gt + 1, frame.size() - gt - 1 - tag_scan::FRAME_CLOSE.size()));
  for (const auto text : NOTICE_TEXTS) {
    if (util::trim(body) == text) return true;
  }
  return false;
}

ParkLook look_into_park(HookEnv& env, const std::string& id, const std::vector<std::string>& names,
                        std::size_t total) {
  ParkLook look;
  if (total > names.size()) look.unknown = total - names.size();
  const std::string dir = msg_park::park_folder(env.home(), id);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The oldest files, and the newest, where a message whose stub went missing most often is.
    if (i + 1 >= PARK_PEEK_LIMIT && i + 1 != names.size()) {
      ++look.unknown;
      continue;
    }
    const std::string path = dir + "/" + names[i];
    const auto peek = env.read_span(path, 0, NOTICE_PEEK_BYTES);
    if (!peek) {
      // A file a drain took meanwhile is gone; one still there cannot be read by any drain.
      if (env.file_stamp(path)) {
        if (look.stuck++ == 0) look.first_stuck = path;
      }
      continue;
    }
    if (peek->length <= NOTICE_PEEK_BYTES && is_own_redrive_notice(peek->bytes, id)) continue;
    look.messages.push_back(names[i]);
  }
  return look;
}

bool only_own_redrive_notices(const std::vector<std::string>& files, std::string_view id) {
  if (files.empty()) return false;
  for (const auto& file : files) {
    if (!is_own_redrive_notice(file, id)) return false;
  }
  return true;
}

void redrive_parked(HookEnv& env, const std::string& id, std::string_view label,
                    std::string_view text, RedriveAsk ask) {
  const std::vector<std::string> pending = env.pending_park(id);
  if (pending.empty()) return;
  const std::string lead = std::string(label) + "(" + id + ") park redrive";
  // Only messages are asked for, and only a drain that takes one of them is progress: the
  // endpoint's own notices come and go with every redrive.
  const ParkLook look = look_into_park(env, id, pending);
  if (look.messages.empty()) {
    // Only the endpoint's own notices, whose messages a drain already took, or files no drain
    // can read, or none that was looked into: a turn for them would carry nothing known.
    if (look.stuck > 0 || look.unknown > 0) log_hook(env, lead + " not asked — " + why_none(look));
    return;
  }
  const std::string messages = parked_count_text(look.messages.size());
  const std::string rel = park_redrive_rel(id);
  // Hooks of one endpoint can leave it idle at once (a Stop and an idle notification): one of
  // them asks.
  const StateLock taken = env.lock_state(rel, PARK_REDRIVE_LOCK_WAIT_MS);
  const StateLockHold hold(env, rel, taken);
  if (taken == StateLock::Busy) {
    log_hook(env, lead + " SKIPPED — another hook of this endpoint is asking for one right now");
    return;
  }
  const auto prior = env.read_state(rel);
  const std::uint32_t asked =
      prior && !park_drained_since(*prior, look.messages) ? park_redrive_asks(*prior) : 0;
  if (asked >= ASKS_GIVEN_UP) {
    if (const std::size_t newer = parked_after(*prior, look.messages); newer > 0) {
      log_hook(env, lead + " not asked for " + parked_count_text(newer) +
                        " that came after the ones given up on — none is asked until a drain "
                        "takes some of those; they wait for the next prompt");
    }
    return;
  }
  if (asked >= PARK_REDRIVE_MAX_ASKS) {
    log_hook(env, lead + " GIVEN UP — asked " + std::to_string(asked) + " times for these " +
                      messages +
                      " and no drain has taken any of them since; they wait for the next prompt");
    env.write_state(rel, park_redrive_record(look.messages, ASKS_GIVEN_UP));
    return;
  }
  if (asked > 0 && ask == RedriveAsk::AfterTurn) {
    log_hook(env, lead + " SKIPPED — one was already sent for these " + messages + " (" +
                      ask_text(asked) +
                      ") and no drain has taken any of them since; the next idle signal asks "
                      "again");
    return;
  }
  const std::uint32_t number = asked + 1;
  // The record comes first: a redrive sent without one would be asked for again at every turn
  // end, each a new turn.
  if (!env.write_state(rel, park_redrive_record(look.messages, number))) {
    log_hook(env, lead + " NOT SENT — its record could not be written to " + rel +
                      ", and a redrive without one could be asked for at every turn end; the " +
                      messages + " wait for the next prompt");
    return;
  }
  const CoreReply reply =
      env.run_core({.args = core::send_message(id), .stdin_text = std::string(text)});
  if (!reply.started || reply.status != 0) {
    // A refused ask is no ask: the record goes back to what it was.
    const bool restored = prior ? env.write_state(rel, *prior) : env.remove_state(rel);
    log_hook(env,
             lead + " self-send FAILED (" + failure_text(reply) + ") — the " + messages +
                 " wait; the next hook that leaves the endpoint idle asks again" +
                 (restored ? "" : " (its record could not be taken back, so that ask counts)"));
    return;
  }
  const std::string status(util::trim(reply.err));
  log_hook(env, lead + " self-send SENT for " + messages + " (" + ask_text(number) +
                    ") — the core delivers a turn that drains them" +
                    (status.empty() ? std::string() : " (core: " + status + ")"));
}

}  // namespace hook
