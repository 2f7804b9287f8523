// Parked messages with nobody to drain them. A message is drained by the turn its stub starts,
// but a stub can miss its turn: folded into a running turn by a host that fires no prompt hook
// for it, typed while a compaction ran, or typed to no session at all. Whenever a hook leaves the
// endpoint idle with messages still parked, it asks the core for one turn that drains them: a
// message the endpoint sends itself, whose stub starts a turn like any other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

// What the redrive self-send carries on standard input when no compaction swallowed a turn.
inline constexpr std::string_view PARK_REDRIVE_TEXT =
    "park redrive: one or more messages stayed parked when this session went idle. Their bodies "
    "follow in this drain — process them normally.";

// How long a redrive waits for another hook's redrive of the same endpoint.
inline constexpr std::uint64_t PARK_REDRIVE_LOCK_WAIT_MS = 1000;

// The record of the park a redrive was sent for: "v1 {count} {newest name} {hash}", the count and
// a hash of the pending names up to the newest.
std::string park_redrive_record(const std::vector<std::string>& pending);
// True when a drain took any of the messages the record names since it was written (or the
// record is not one of ours). Messages parked after it do not count: a redrive's own message is
// parked after it, and a drain that keeps failing must not earn another redrive.
bool park_drained_since(std::string_view record, const std::vector<std::string>& pending);

// Sends one redrive for the endpoint's parked messages, unless none are parked or one was already
// sent for them and no drain has taken any of them since (so a drain that keeps failing never
// loops turns). `label` names the hook in the log line, which says what came of it.
void redrive_parked(HookEnv& env, const std::string& id, std::string_view label,
                    std::string_view text = PARK_REDRIVE_TEXT);

}  // namespace hook
