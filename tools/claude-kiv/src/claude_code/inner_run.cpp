/*
 * Builds and judges the inner Claude Code runs. The deadline is read afresh from the environment
 * through read_deadline_setting at each call. inner_command turns it into the spec's timeout, next
 * to the hook guard and the identity scrub. probe_safe_mode reuses that spec to run --help and
 * search its output. After a run, run_detail reports how it ended, with stream_tail squeezing each
 * captured stream onto one bounded line.
 */
#include "claude_code/inner_run.h"

#include <algorithm>

#include "claude_code/isolation.h"
#include "util/text.h"

namespace claude_code {

namespace {

constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";
constexpr std::string_view DASH = " \xe2\x80\x94 ";

bool is_flag_char(char c) { return util::is_ascii_word_char(c, "-"); }

}  // namespace

namespace {

std::optional<std::uint64_t> deadline_set_s() {
  return read_deadline_setting(platform::get_env(std::string(DEADLINE_VAR))).seconds;
}

}  // namespace

// An unset or empty variable yields neither seconds nor a refusal, so the default applies
// silently. Otherwise the trimmed text must parse to 1..86400: " 90 " gives 90, while "0" or
// "86401" gives a refusal that quotes the untrimmed value and names the 600 s default.
DeadlineSetting read_deadline_setting(const std::optional<std::string>& value) {
  if (!value || value->empty()) return {};
  const auto seconds = util::parse_u64(util::trim(*value));
  if (seconds && *seconds > 0 && *seconds <= LONGEST_DEADLINE_S) return {seconds, std::nullopt};
  return {std::nullopt, std::string(DEADLINE_VAR) + " " + util::quote(*value) +
                            " is not a whole number of seconds from 1 to " +
                            std::to_string(LONGEST_DEADLINE_S) + std::string(DASH) +
                            "the default of " + std::to_string(INNER_RUN_DEADLINE_S) + " s holds"};
}

// Falls back to 600 s both when the variable is unset and when its value was refused.
std::uint64_t inner_deadline_s() { return deadline_set_s().value_or(INNER_RUN_DEADLINE_S); }

std::optional<std::string> deadline_refusal() {
  return read_deadline_setting(platform::get_env(std::string(DEADLINE_VAR))).refusal;
}

platform::ProcessSpec inner_command(const std::string& program, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env_set.emplace_back(PSYCHE_TURN_VAR, "1");
  for (const auto name : IDENTITY_SCRUB) spec.env_remove.emplace_back(name);
  spec.timeout_ms = inner_deadline_s() * 1000;
  spec.end_tree = true;
  return spec;
}

std::vector<std::string> inner_turn_args(std::string_view tools) {
  return {"--model",
          "sonnet",
          "--fallback-model",
          "opus",
          "--effort",
          "medium",
          "--dangerously-skip-permissions",
          "--disable-slash-commands",
          "--tools",
          std::string(tools)};
}

// Every occurrence is tried, not just the first, and one counts only when neither neighbour is a
// flag character. So "--safe-mode-x" is passed over because '-' follows, while a later standalone
// mention still matches.
bool lists_safe_mode(std::string_view help) {
  for (auto at = help.find(SAFE_MODE_FLAG); at != std::string_view::npos;
       at = help.find(SAFE_MODE_FLAG, at + 1)) {
    const std::size_t end = at + SAFE_MODE_FLAG.size();
    const bool starts = at == 0 || !is_flag_char(help[at - 1]);
    const bool ends = end == help.size() || !is_flag_char(help[end]);
    if (starts && ends) return true;
  }
  return false;
}

bool probe_safe_mode(const std::string& program) {
  // Starts from the inner run's spec, so the probe carries the same guard variable, scrubbed
  // identity and tree ending; only its timeout is replaced. With no valid setting that is min(30,
  // 600) = 30 s, a setting of 10 gives 10 s, and 3600 gives 3600 s.
  platform::ProcessSpec spec = inner_command(program, {"--help"});
  // A deadline set by hand holds for the probe too: a machine that needs it may need more than
  // the probe's own.
  spec.timeout_ms =
      deadline_set_s().value_or(std::min(PROBE_DEADLINE_S, inner_deadline_s())) * 1000;
  const auto r = platform::run_process(spec);
  // A run that did not start, timed out or exited non-zero counts as lacking the flag, whatever it
  // printed.
  return r.started && !r.timed_out && r.exit_code == 0 && lists_safe_mode(r.out);
}

std::string stream_tail(std::string_view captured, std::size_t cap) {
  const std::string valid = util::to_valid_utf8(captured);
  const std::string_view text = util::trim(valid);
  if (text.empty()) return std::string(EMPTY_TAIL);
  // The cap counts bytes before white space is collapsed, so the result can be shorter. Example:
  // 1200 trimmed bytes with cap 500 put the cut at byte 700, moved forward past any continuation
  // bytes.
  std::size_t cut = text.size() > cap ? text.size() - cap : 0;
  // Forward to a character start: continuation bytes are 10xxxxxx.
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  std::string out = cut > 0 ? std::string(ELLIPSIS) : std::string();
  const std::string_view body = text.substr(cut);
  bool in_word = false;
  bool any_word = false;
  std::size_t i = 0;
  while (i < body.size()) {
    const std::size_t start = i;
    const char32_t c = util::next_char(body, i);
    if (util::is_unicode_space(c)) {
      in_word = false;
      continue;
    }
    // The single separating space is written only when the next word starts, so the result neither
    // leads nor trails with a space.
    if (!in_word && any_word) out += ' ';
    in_word = any_word = true;
    out.append(body.substr(start, i - start));
  }
  return out;
}

std::string run_detail(const platform::ProcessResult& run, std::uint64_t deadline_s) {
  // The timeout case names the deadline and leaves out the exit code.
  std::string detail = run.timed_out ? "claude did not finish within " +
                                           std::to_string(deadline_s) + " s and was ended"
                                     : "claude exited exit code: " + std::to_string(run.exit_code);
  detail.append(DASH);
  detail += "inner stderr tail: " + stream_tail(run.err, TAIL_CAP);
  detail.append(DASH);
  detail += "inner stdout tail: " + stream_tail(run.out, TAIL_CAP);
  return detail;
}

}  // namespace claude_code
