#include "hook/legs/park_redrive.h"

#include <cstdint>
#include <optional>

#include "hook/base/core_cli.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view RECORD_VERSION = "v1";

struct Fingerprint {
  std::uint64_t count = 0;
  std::uint64_t hash = 0;
};

// The pending names up to and including `newest` (names sort in arrival order): their count and
// an FNV-1a hash of them, each followed by a line feed.
Fingerprint fingerprint(const std::vector<std::string>& pending, std::string_view newest) {
  Fingerprint f{0, 14695981039346656037ull};
  for (const auto& name : pending) {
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

std::string count_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " parked message" : " parked messages");
}

}  // namespace

std::string park_redrive_record(const std::vector<std::string>& pending) {
  const std::string newest = pending.empty() ? std::string() : pending.back();
  const Fingerprint f = fingerprint(pending, newest);
  return std::string(RECORD_VERSION) + " " + std::to_string(f.count) + " " + newest + " " +
         util::hex_digits(f.hash, 16) + "\n";
}

bool park_drained_since(std::string_view record, const std::vector<std::string>& pending) {
  const auto words = words_of(record);
  if (words.size() != 4 || words[0] != RECORD_VERSION) return true;
  const Fingerprint f = fingerprint(pending, words[2]);
  return util::parse_u64(words[1]) != f.count || words[3] != util::hex_digits(f.hash, 16);
}

void redrive_parked(HookEnv& env, const std::string& id, std::string_view label,
                    std::string_view text) {
  const std::vector<std::string> pending = env.pending_park(id);
  if (pending.empty()) return;
  const std::string lead = std::string(label) + "(" + id + ") park redrive";
  const std::string rel = park_redrive_rel(id);
  // Hooks of one endpoint can leave it idle at once (a Stop and an idle notification): one of
  // them asks.
  const StateLock taken = env.lock_state(rel, PARK_REDRIVE_LOCK_WAIT_MS);
  const StateLockHold hold(env, rel, taken);
  if (taken == StateLock::Busy) {
    log_hook(env, lead + " SKIPPED — another hook of this endpoint is asking for one right now");
    return;
  }
  if (const auto sent = env.read_state(rel); sent && !park_drained_since(*sent, pending)) {
    log_hook(env, lead + " SKIPPED — one was already sent for these " + count_text(pending.size()) +
                      " and no drain has taken any of them since; they wait for the next prompt");
    return;
  }
  const CoreReply reply =
      env.run_core({.args = core::send_message(id), .stdin_text = std::string(text)});
  if (!reply.started || reply.status != 0) {
    log_hook(env, lead + " self-send FAILED (" + failure_text(reply) + ") — the " +
                      count_text(pending.size()) +
                      " wait; the next hook that leaves the endpoint idle asks again");
    return;
  }
  const std::string status(util::trim(reply.err));
  log_hook(env, lead + " self-send SENT for " + count_text(pending.size()) +
                    " — the core delivers a turn that drains them" +
                    (status.empty() ? std::string() : " (core: " + status + ")"));
  if (!env.write_state(rel, park_redrive_record(pending))) {
    log_hook(env, lead + " could not be recorded in " + rel +
                      " — a later hook may ask once more for the same messages");
  }
}

}  // namespace hook
