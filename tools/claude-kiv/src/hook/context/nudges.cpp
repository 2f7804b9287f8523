/*
 * Decides which tool calls earn a reachability notice. Agent spawns always earn one. Long
 * foreground Bash calls and blocking output reads each spend one take from a per-turn budget. The
 * budget is kept in a state record "v1 sid count", which is read and rewritten under a state lock
 * so that parallel tool calls of one endpoint count together. A Bash command is split into
 * segments at newlines, ';', '|' and '&'. Each segment is judged by its first word after any
 * assignments, sudo and time.
 */
#include "hook/context/nudges.h"

#include <array>
#include <vector>

#include "hook/base/payload.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "util/path.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::array<std::string_view, 2> AGENT_SPAWN_TOOLS = {"Agent", "Task"};
constexpr std::array<std::string_view, 3> BLOCKING_OUTPUT_TOOLS = {"TaskOutput", "Task Output",
                                                                   "BashOutput"};
constexpr std::array<std::string_view, 15> LONG_RUNNERS = {
    "cargo", "npm",    "pnpm",  "yarn", "gh", "pytest", "jest", "make",
    "cmake", "docker", "sleep", "find", "rg", "gradle", "mvn"};
// "&&" and "||" leave empty segments between the two characters; they have no words, so they never
// count as long runners.
constexpr std::string_view SHELL_SEPARATORS = "\n;|&";

template <std::size_t N>
bool member_of(const std::array<std::string_view, N>& set, std::string_view name) {
  for (auto s : set) {
    if (s == name) return true;
  }
  return false;
}

std::vector<std::string_view> words_of(std::string_view segment) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < segment.size()) {
    while (i < segment.size() && util::is_ascii_space(segment[i])) ++i;
    const std::size_t start = i;
    while (i < segment.size() && !util::is_ascii_space(segment[i])) ++i;
    if (i > start) words.push_back(segment.substr(start, i - start));
  }
  return words;
}

// Any word holding '=' counts as an assignment, so "FOO=1 sudo cargo build" is judged by "cargo".
bool is_prefix_word(std::string_view w) {
  return w.find('=') != std::string_view::npos || w == "sudo" || w == "time";
}

// Besides the spelled-out forms, any single-dash word that contains an 'r' counts: "-rn" and "-Ir"
// do, and "-e" does not.
bool is_recursive_flag(std::string_view w) {
  if (w == "-r" || w == "-R" || w == "--recursive") return true;
  return util::starts_with(w, "-") && !util::starts_with(w, "--") &&
         w.find('r') != std::string_view::npos;
}

bool segment_is_long_runner(std::string_view segment) {
  const auto words = words_of(segment);
  std::size_t first = 0;
  while (first < words.size() && is_prefix_word(words[first])) ++first;
  if (first == words.size()) return false;
  // The command is matched by its file name, so a path such as /usr/bin/make is judged as "make".
  const std::string_view base = util::file_name_of(words[first]);
  if (member_of(LONG_RUNNERS, base)) return true;
  // grep is long only when some word of the segment is a recursive flag, and that word may stand
  // anywhere in the segment.
  if (base != "grep") return false;
  for (auto w : words) {
    if (is_recursive_flag(w)) return true;
  }
  return false;
}

// A JSON integer at or above zero; anything else (text, fraction, negative) counts as 0.
std::uint64_t timeout_ms(const util::Json& payload) {
  if (!payload.is_object()) return 0;
  const auto input = payload.find("tool_input");
  if (input == payload.end() || !input->is_object()) return 0;
  const auto t = input->find("timeout");
  if (t == input->end() || !t->is_number_integer()) return 0;
  // Unsigned values are read as unsigned first, so values above the signed range do not pass
  // through int64.
  if (t->is_number_unsigned()) return t->get<std::uint64_t>();
  const auto signed_ms = t->get<std::int64_t>();
  return signed_ms < 0 ? 0 : static_cast<std::uint64_t>(signed_ms);
}

}  // namespace

bool is_agent_spawn_tool(std::string_view tool) { return member_of(AGENT_SPAWN_TOOLS, tool); }

bool is_blocking_output_read(std::string_view tool) {
  return member_of(BLOCKING_OUTPUT_TOOLS, tool);
}

bool bash_nudge_applies(const util::Json& payload) {
  if (json_str(payload, "tool_name") != "Bash") return false;
  if (json_nested_bool(payload, "tool_input", "run_in_background")) return false;
  // The bound is strict: 60000 ms or more is long whatever the command, while 59999 is not.
  if (timeout_ms(payload) > LONG_BASH_TIMEOUT_MS) return true;
  return command_is_long_runner(json_nested_str(payload, "tool_input", "command"));
}

bool command_is_long_runner(std::string_view command) {
  std::size_t start = 0;
  // Using "<=" checks the empty segment after a trailing separator, and an empty command still
  // gets one pass; start passing the size by one ends the loop.
  while (start <= command.size()) {
    auto end = command.find_first_of(SHELL_SEPARATORS, start);
    if (end == std::string_view::npos) end = command.size();
    if (segment_is_long_runner(command.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

std::string nudge_record(std::string_view sid, std::uint32_t count) {
  return "v1 " + std::string(sid) + " " + std::to_string(count);
}

std::uint32_t parse_nudge_record(std::string_view text, std::string_view sid) {
  const auto tokens = words_of(util::trim(text));
  // A record left by another session reads as 0, so that session starts with a full budget even
  // without a reset.
  if (tokens.size() < 2 || tokens[0] != "v1" || tokens[1] != sid) return 0;
  if (tokens.size() < 3) return 0;
  const auto n = util::parse_u64(tokens[2]);
  // A missing count, an unparsable count or one above UINT32_MAX also reads as 0.
  return n && *n <= UINT32_MAX ? static_cast<std::uint32_t>(*n) : 0;
}

bool nudge_budget_take(HookEnv& env, std::string_view id, std::string_view sid) {
  const std::string rel = nudge_rel(id);
  // Without any lock to take (no state dir) no count is kept either; the take goes on as before.
  const StateLock lock = env.lock_state(rel, NUDGE_LOCK_WAIT_MS);
  // A lock still busy after the wait gives no notice and spends nothing.
  if (lock == StateLock::Busy) {
    log_hook(env, "nudge budget SKIPPED for " + std::string(id) +
                      " — another tool call held the turn's nudge record for " +
                      std::to_string(NUDGE_LOCK_WAIT_MS) + "ms; this call gets no notice");
    return false;
  }
  const StateLockHold hold(env, rel, lock);
  const std::uint32_t count = parse_nudge_record(env.read_state(rel).value_or(""), sid);
  // With a cap of 3, takes at counts 0, 1 and 2 succeed and write 1, 2 and 3; the fourth call of
  // the turn finds 3 and gets no notice.
  if (count >= NUDGE_CAP_PER_TURN) return false;
  env.write_state(rel, nudge_record(sid, count + 1));
  return true;
}

std::optional<ReachabilityKind> nudge_choice(HookEnv& env, std::string_view id,
                                             std::string_view sid, const util::Json& payload) {
  const std::string tool = json_str(payload, "tool_name");
  // Agent spawns are checked first and never touch the budget.
  if (is_agent_spawn_tool(tool)) return ReachabilityKind::AgentSpawn;
  // The "&&" short-circuits, so the budget is spent only by a call that qualifies for that kind.
  if (bash_nudge_applies(payload) && nudge_budget_take(env, id, sid)) {
    return ReachabilityKind::LongBash;
  }
  if (is_blocking_output_read(tool) && nudge_budget_take(env, id, sid)) {
    return ReachabilityKind::BlockingRead;
  }
  return std::nullopt;
}

void reset_nudge_budget(HookEnv& env, std::string_view id, std::string_view sid) {
  const std::string rel = nudge_rel(id);
  // Under the takes' lock, so a parallel tool call's take cannot write its older count over it.
  const StateLock lock = env.lock_state(rel, NUDGE_LOCK_WAIT_MS);
  if (lock == StateLock::Busy) {
    log_hook(env, "nudge budget reset SKIPPED for " + std::string(id) +
                      " — a tool call held the turn's nudge record for " +
                      std::to_string(NUDGE_LOCK_WAIT_MS) + "ms; the record is left as it was");
    return;
  }
  const StateLockHold hold(env, rel, lock);
  env.write_state(rel, nudge_record(sid, 0));
}

}  // namespace hook
