// Parked messages with nobody to drain them. A message is drained by the turn its stub starts,
// but a stub can miss its turn: folded into a running turn by a host that fires no prompt hook
// for it, typed while a compaction ran, typed to no session at all, or dropped by the host (typed
// behind a slash command it does not know). Whenever a hook leaves the endpoint idle with
// messages still parked, it asks the core for one turn that drains them: a message the endpoint
// sends itself, whose stub starts a turn like any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

// What the redrive self-send carries on standard input when no compaction swallowed a turn.
inline constexpr std::string_view PARK_REDRIVE_TEXT =
    "park redrive: one or more messages stayed parked when this session went idle. Their bodies "
    "follow in this drain — process them normally.";
// What it carries after a compaction that swallowed the messages' delivery turn.
inline constexpr std::string_view COMPACT_REDRIVE_TEXT =
    "compact-boundary redrive: one or more messages were delivered while /compact ran and their "
    "delivery turn did not survive it. Their bodies follow in this drain — process them normally.";

// "1 parked message", "{n} parked messages": how the log lines count a park.
std::string parked_count_text(std::size_t n);

// How long a redrive waits for another hook's redrive of the same endpoint.
inline constexpr std::uint64_t PARK_REDRIVE_LOCK_WAIT_MS = 1000;
// How often the same parked messages are asked for before they are left for a prompt: a host
// that drops a redrive's stub gets another at its next idle signal, a session whose drains keep
// failing does not turn for ever.
inline constexpr std::uint32_t PARK_REDRIVE_MAX_ASKS = 3;

// Whether the hook asking has just seen a turn end (Stop) or sees the session idle again without
// one (an idle notification, a heal, a compaction, a fresh bind). After a turn end the earlier
// redrive was taken, and a drain that failed in it must not earn another; an idle signal with
// the same messages parked shows that the earlier redrive never became a turn.
enum class RedriveAsk : std::uint8_t { AfterTurn, IdleAgain };

// The park files looked into at most, the oldest and the newest: the rest are not, so a park of
// thousands of files costs a hook no more than this.
inline constexpr std::size_t PARK_PEEK_LIMIT = 256;

// What park files hold, as far as a glance at each tells: the messages (by name, in arrival
// order), the files no drain can read, and the files not looked into (past PARK_PEEK_LIMIT),
// which count as neither.
struct ParkLook {
  std::vector<std::string> messages;
  std::size_t stuck = 0;
  std::string first_stuck;
  std::size_t unknown = 0;
};
// Looks into the endpoint's park files `names` (in arrival order), the first PARK_PEEK_LIMIT - 1
// and the newest, a few KiB of each: a file that cannot be read is stuck, one that is gone is
// left out, the endpoint's own redrive notices are no messages. `total`, when more, is how many
// files the names were taken from (the rest are not looked into).
ParkLook look_into_park(HookEnv& env, const std::string& id, const std::vector<std::string>& names,
                        std::size_t total = 0);

// The record of the messages a redrive was sent for: "v2 {count} {newest name} {hash} {asks}",
// the count and a hash of the message names up to the newest, and how often they were asked for.
// A "v1" record (no asks) reads as one ask.
std::string park_redrive_record(const std::vector<std::string>& messages, std::uint32_t asks = 1);
// True when a drain took any of the messages the record names since it was written (or the
// record is not one of ours). Messages parked after it do not count, and a drain that keeps
// failing must not earn another redrive.
bool park_drained_since(std::string_view record, const std::vector<std::string>& messages);
// How often the record's messages were asked for; 0 for a text that is no record.
std::uint32_t park_redrive_asks(std::string_view record);

// True when the parked file is nothing but one of this endpoint's own redrive notices: it
// carries no message, only the promise that the drain it comes with holds some.
bool is_own_redrive_notice(std::string_view file, std::string_view id);
// True when the drained files are all own redrive notices (none is rendered then: their bodies
// were drained before; the files are still committed away). Never copies them: a drain can carry
// megabytes.
bool only_own_redrive_notices(const std::vector<std::string>& files, std::string_view id);

// Sends one redrive for the endpoint's parked messages (those a drain can read and that are not
// its own redrive notices, as `look_into_park` finds them), unless none are parked, the same
// messages were asked for already (after a turn end), or they were asked for PARK_REDRIVE_MAX_ASKS
// times. The record is written before the send, and without a record nothing is sent. `label` names
// the hook in the log line, which says what came of it.
void redrive_parked(HookEnv& env, const std::string& id, std::string_view label,
                    std::string_view text = PARK_REDRIVE_TEXT,
                    RedriveAsk ask = RedriveAsk::IdleAgain);

}  // namespace hook
