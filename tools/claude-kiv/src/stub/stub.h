// What counts as a message stub, and where an endpoint's parked messages lie. Translate types
// the stubs and parks the messages; the hook recognises the stubs and drains the park.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace stub {

inline constexpr std::string_view WAKE_STUB = "<wake/>";

bool is_stub(std::string_view text);
bool is_wake_stub(std::string_view text);
bool is_msg_stub(std::string_view text);

// "{home}/.kiv-claude/msgpark/{id}" with every character of the id outside ASCII letters,
// digits, "-" and "_" turned into one "_", so the folder always lies directly in msgpark.
std::string msg_park_dir(std::string_view home, std::string_view endpoint_id);

// HOME, else USERPROFILE; an empty value counts as no home (an empty HOME does not fall back).
std::optional<std::string> home_from_env();

}  // namespace stub
