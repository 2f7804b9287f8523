// The accessors through which handlers read Claude Code's payload: a missing member, a member
// of another type or a payload that is not an object all read as empty (or false).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace hook {

// The longest payload read, far above any real one: past it the event takes the degraded path.
inline constexpr std::size_t PAYLOAD_CAP = std::size_t{64} << 20;
// Reads a payload through `read_some` (up to n bytes into the buffer; 0 at the end): the whole
// text, or absent as soon as it passes `limit` bytes. The rest is then left unread, so an endless
// input ends the reading too.
using ReadSome = std::function<std::size_t(char*, std::size_t)>;
std::optional<std::string> read_payload(const ReadSome& read_some, std::size_t limit);

std::string json_str(const util::Json& payload, std::string_view key);
std::string json_nested_str(const util::Json& payload, std::string_view outer,
                            std::string_view inner);
// A nested boolean member; missing or of another type reads as false.
bool json_nested_bool(const util::Json& payload, std::string_view outer, std::string_view inner);
bool json_bool(const util::Json& payload, std::string_view key);
// `cwd` when not empty, else the process's current folder (read directly, not through HookEnv).
std::string payload_cwd(const util::Json& payload);

}  // namespace hook
