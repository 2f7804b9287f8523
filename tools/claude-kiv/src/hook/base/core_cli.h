// Every argument vector the hook hands to the kiv core's CLI, built in one place so that
// handlers never spell a core command by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hook/base/hook_env.h"

namespace hook::core {

inline constexpr std::string_view KIV_PROGRAM = "kiv";

using Opt = std::optional<std::string_view>;

// "idle" or "busy" marks, bare or with the turn text on standard input.
Args state_mark(std::string_view state, std::string_view id, std::string_view sid);
Args state_mark_payload(std::string_view state, std::string_view id, std::string_view sid,
                        bool mid = false);
Args poll(std::string_view id, std::string_view sid);
Args io_events(std::string_view id, std::string_view sid);
Args now_signal(std::string_view id, std::string_view sid, Opt user_input, Opt agent_output);
Args hint(std::string_view sid);
Args psyche_download(std::string_view id, Opt sid);
Args session_end(std::string_view id, std::string_view sid);
Args boundary(std::string_view source, std::string_view id, std::string_view sid, Opt old_sid);
Args bind(std::string_view id, std::string_view sid, Opt old_sid);
Args seed(std::string_view pid, std::string_view sid);
Args worker_start(std::string_view parent, std::string_view sid, std::string_view agent_id,
                  Opt agent_type);
Args worker_stop(std::string_view wid, std::string_view sid);
// A self-send carrying a control directive; the label goes on standard input.
Args send_directive(std::string_view id, std::string_view json);
// A self-send of a message on standard input; the delivery status comes back on stderr.
Args send_message(std::string_view id);
Args whoami();
Args endpoint_info();
Args get_string(std::string_view option, std::string_view key);
Args subnet_status();
Args endpoint_list();
Args role_overwrite(std::string_view file, Opt id);
Args description_set(std::string_view text, Opt id);
Args role_show(std::string_view id);
Args description_show(std::string_view id);
Args version();

}  // namespace hook::core
