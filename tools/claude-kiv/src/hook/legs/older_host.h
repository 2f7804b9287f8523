// Sessions of Claude Code before 2.1 (2.0.x, 1.0.x). From 2.1 on the host names the session in
// its hooks' environment; the older lines do not. For a few seconds after that hook such a host
// reads no typed input: a stub typed then stays unsent in its box, and a leading ctrl+s reaches the
// terminal before the program took it to raw mode and freezes it. And it knows no /rename or
// /color. So a bind there asks for no redrive at once: the session's record says that its parked
// messages wait, and the first hook that shows the host took input (the end of its warm-up
// subagents, once its terminal reads keys), or a detached wait the SessionStart hook leaves
// behind, asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"
#include "util/json.h"

namespace hook {

// How long after SessionStart the detached wait asks for the redrive where it cannot see the
// host's terminal: above the slowest start measured on a loaded machine, with margin.
inline constexpr std::uint64_t OLDER_HOST_READY_WAIT_MS = 10000;
// Where it sees the terminal, it asks once the host reads it key by key (the first screen drawn,
// its input taken): at two looks in a row, since 1.0.x switches its terminal so for a moment
// while it starts. On a loaded machine the older hosts drew their first screen past 13 s, after
// the warm-up had ended; past the longest wait the redrive is asked all the same.
inline constexpr std::uint64_t TERMINAL_LOOK_MS = 250;
inline constexpr std::uint64_t OLDER_HOST_LONGEST_WAIT_MS = 60000;
// The detached wait's command line: `hook --redrive-when-ready <id> <sid> <ms> [<terminal>]`.
inline constexpr std::string_view READY_WAIT_WORD = "--redrive-when-ready";

// Set by Claude Code from 2.1 on in every hook's environment, at every SessionStart source and in
// every mode, to the session the hook runs for. The payload's members differ by source (`model`
// only at startup and compact, and not in `-p`), so they cannot tell the versions apart. A host
// before 2.1 sets none; one inherited from an outer session names another id.
inline constexpr std::string_view HOST_SESSION_VAR = "CLAUDE_CODE_SESSION_ID";

// A hook of a host before 2.1: its environment does not name the payload's own session.
bool is_older_host(HookEnv& env, const util::Json& payload);

// At the SessionStart of a main session: the host kind of session `sid` of endpoint `id`. True
// when this start is the first of that session on an older host.
bool note_host_kind(HookEnv& env, const std::string& id, const std::string& sid, bool older);
// False when session `sid` of endpoint `id` runs on a host that names no sessions.
bool host_names_sessions(HookEnv& env, std::string_view id, std::string_view sid);

// Session `from`'s record becomes session `to`'s, its waiting mark kept: the same session of the
// same host, known by another id.
void move_host_record(HookEnv& env, const std::string& id, std::string_view from,
                      std::string_view to);

// The bind's redrive on an older host: when messages are parked, the session's record says they
// wait, and the detached wait is left behind (one per session). `label` leads the log line.
void defer_redrive(HookEnv& env, const std::string& id, const std::string& sid,
                   std::string_view label);
// A later hook of the session takes the waiting mark: `event` then asks for the redrive when it
// shows the host takes input; the other hooks of a turn or of idleness handle the park
// themselves (SubagentStart, which the warm-up fires before the host takes input, leaves it, and
// so does the warm-up's SubagentStop while the host's terminal still reads whole lines).
void follow_older_host_start(HookEnv& env, std::string_view event, const util::Json& payload);
// The detached wait, with the words after READY_WAIT_WORD: waits until the host reads its
// terminal key by key (or, where it cannot see it, for the milliseconds given), then takes the
// mark and asks for the redrive.
void run_ready_wait(HookEnv& env, const std::vector<std::string>& words);

}  // namespace hook
