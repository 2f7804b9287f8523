// How a failed psyche turn is told to the kiv core: a session that is gone (the core reseeds),
// an account that refused the turn (an outage a person clears), or anything else (a fault that
// keeps custody). Retrying and reseeding are the core's business; the run never retries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "claude_code/inner_run.h"

namespace psyche {

enum class TurnFailure : std::uint8_t { SessionGone, AccountRefused, Generic };

// Only texts seen in real refusals belong here; a plausible guess would turn faults into
// outages that nobody retries.
inline constexpr std::array<std::string_view, 1> REFUSAL_SIGNATURES = {"spend limit"};
// Looked for on standard error only.
inline constexpr std::string_view SESSION_GONE_SIGNATURE = "no conversation found";

inline constexpr std::uint8_t SESSION_GONE_EXIT = 95;
inline constexpr std::uint8_t ACCOUNT_REFUSED_EXIT = 96;
// Every other failure; never one of the two above.
inline constexpr std::uint8_t GENERIC_FAIL_EXIT = 1;

// The tails of the inner run's streams that go into the contract lines.
using claude_code::EMPTY_TAIL;
using claude_code::stream_tail;

// `is_fresh`: the turn was creating its session, which therefore cannot be gone.
TurnFailure classify_failure(bool is_fresh, std::string_view out, std::string_view err);

std::string refusal_line(std::string_view label, std::string_view detail);
std::string fail_line(std::string_view label, std::string_view detail);

}  // namespace psyche
