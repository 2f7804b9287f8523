/*
 * Shapes what the hook tells the core at a turn's edges. It decides whether a prompt holds the
 * user's own words, marks the endpoint busy with them, asks the core for its now-signal with the
 * turn's texts, and formats the core's hint answer and the stub notice as blocks. Text lengths are
 * counted in characters through util::next_char, not in bytes.
 */
#include "hook/legs/turn_signals.h"

#include <array>

#include "hook/base/core_cli.h"
#include "hook/base/trace.h"
#include "hook/legs/payload_mark.h"
#include "stub/stub.h"
#include "tag_scan/block_names.h"
#include "util/text.h"

namespace hook {

namespace {

// Tags with which Claude Code opens a prompt of its own: a background task's or subagent's
// result handed back to the session.
constexpr std::array<std::string_view, 2> HOST_PROMPT_TAGS = {"task-notification", "agent-message"};

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // Each util::next_char step moves i past one character, so n counts characters; an empty string
  // gives 0.
  for (std::size_t i = 0; i < s.size(); ++n) util::next_char(s, i);
  return n;
}

}  // namespace

bool is_host_prompt(std::string_view prompt) {
  const std::string_view t = util::trim(prompt);
  for (const auto tag : HOST_PROMPT_TAGS) {
    // The length check keeps t[tag.size() + 1] in range. "<agent-message>" and "<agent-message
    // from=x>" pass; "<agent-messages>" does not.
    if (t.size() <= tag.size() + 1 || t[0] != '<' || t.substr(1, tag.size()) != tag) continue;
    const char next = t[tag.size() + 1];
    if (next == '>' || util::is_ascii_space(next)) return true;
  }
  return false;
}

std::optional<std::string> user_text_of_prompt(std::string_view prompt) {
  const std::string_view t = util::trim(prompt);
  if (t.empty() || stub::is_stub(t) || util::starts_with(t, tag_scan::FRAME_OPEN) ||
      is_host_prompt(t)) {
    return std::nullopt;
  }
  // The tests look at the trimmed prompt, but the untrimmed prompt is what is returned.
  return std::string(prompt);
}

void mark_busy_with_user_input(HookEnv& env, std::string_view id, std::string_view sid,
                               std::string_view prompt) {
  const auto text = user_text_of_prompt(prompt);
  if (!text) {
    // With no user words, the plain busy mark is made and its result is not looked at.
    env.run_core({.args = core::state_mark("busy", id, sid)});
    return;
  }
  mark_with_payload(env, id, sid, *text,
                    {.state = "busy",
                     .what = "USER_INPUT payload report",
                     .cost = "inbound still spools; no IO event is published for this turn"});
}

std::string hint_block(const std::optional<std::string>& answer) {
  const std::string_view text = answer ? std::string_view(*answer) : std::string_view();
  std::size_t start = 0;
  // The <= lets an answer that ends in a line feed, or an empty answer, make one last pass over an
  // empty line, which is skipped.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = util::trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const auto arrow = line.find("-->");
    const std::string_view hint =
        arrow == std::string_view::npos ? line : util::trim(line.substr(arrow + 3));
    // Only the first non-blank line counts: if nothing follows its arrow, no block is made and
    // later lines are not tried.
    if (hint.empty()) return {};
    return "<zaru_hint>\n" + std::string(hint) + "\n</zaru_hint>\n";
  }
  return {};
}

std::string now_signal(HookEnv& env, std::string_view id, std::string_view sid,
                       std::string_view event, std::string_view user_input,
                       std::string_view agent_output) {
  // An empty text is left out of the core call instead of being passed as an empty value.
  const core::Opt user = user_input.empty() ? core::Opt() : core::Opt(user_input);
  const core::Opt agent = agent_output.empty() ? core::Opt() : core::Opt(agent_output);
  if (trace_enabled(env)) {
    log_hook(env, "now-signal authored text for " + std::string(id) + " (" + std::string(event) +
                      ") — user-input: " + describe_authored_text(user_input) +
                      "; agent-output: " + describe_authored_text(agent_output));
  }
  const auto answer =
      out_if_started(env.run_core({.args = core::now_signal(id, sid, user, agent)}));
  // When no answer comes back, the signal is empty.
  return std::string(util::trim(answer.value_or("")));
}

std::string cap_turn_text(std::string_view text) {
  const std::string_view t = util::trim(text);
  std::size_t i = 0;
  // Steps by characters, so the cut falls on a character boundary; a 5000-character text keeps its
  // first 4000.
  for (std::size_t n = 0; n < TURN_TEXT_CAP && i < t.size(); ++n) util::next_char(t, i);
  return std::string(t.substr(0, i));
}

std::string describe_authored_text(std::string_view text) {
  if (text.empty()) return "(not passed)";
  // Built by appending: GCC 12 takes `"(" + std::string` for an overlapping copy (-Wrestrict).
  std::string out;
  out += '(';
  out += std::to_string(char_count(text));
  out += " chars)=";
  out += util::quote(text);
  return out;
}

std::string stub_note() {
  return "<zaru_stub_note>This message stub's body was already delivered, at an earlier prompt "
         "or tool call (deliveries coalesce) — nothing new; continue.</zaru_stub_note>";
}

}  // namespace hook
