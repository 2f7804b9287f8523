#include "hook/context/emission.h"

#include <algorithm>
#include <span>

#include "hook/base/context_envelope.h"
#include "hook/base/trace.h"
#include "hook/context/spill.h"
#include "util/text.h"

namespace hook {

namespace {

constexpr std::string_view WARNING_SIGN = "\u26A0\uFE0F";
// The essentials prefix of a truncated brief leaves this much slack beside its tail.
constexpr std::size_t BRIEF_SLACK = 16;

void log_spill_failed(HookEnv& env, const std::string& spill_path, std::size_t len) {
  log_hook(env, "SPILL WRITE FAILED (" + spill_path + ") — " + std::to_string(len) +
                    " bytes had no file to land in; inlining what fits instead");
}

std::string brief_spilled_tail(const std::string& spill_path, std::string_view notice) {
  std::string out = "\n\n";
  out += WARNING_SIGN;
  out +=
      " CONTEXT TRUNCATED — your full start-of-session brief (identity, role, live-context, "
      "project-context, resume) is larger than CC's additionalContext limit, so its tail is NOT "
      "above. READ the complete brief NOW, before anything else, with the Read tool:\n    ";
  out += spill_path;
  out += "\nCritical role / status / resume detail lives ONLY in that file.";
  out += notice;
  return out;
}

std::string brief_lost_tail() {
  std::string out = "\n\n";
  out += WARNING_SIGN;
  out +=
      " CONTEXT TRUNCATED AND THE OVERFLOW FILE COULD NOT BE WRITTEN — the tail of your "
      "start-of-session brief (role, live-context, project-context, resume) exists NOWHERE you "
      "can read it. Only the essentials above survived. Re-establish context from your durable "
      "state (`kiv endpoint role <your-id>`, your latest commune) before acting on this session.";
  return out;
}

// The path as a notice of `measure`d size can name it within the limit: whole, or its head cut
// on a character boundary and marked "…". The path carries the session id, which Claude Code
// does not bound; the notice must still reach the session whole, with room for the delivery.
template <class Measure>
std::string path_within(std::string_view path, std::size_t budget, Measure measure) {
  constexpr std::string_view MARK = "…";
  std::size_t size = measure(path);
  if (size <= budget) return std::string(path);
  std::size_t keep = path.size();
  for (;;) {
    const std::size_t cut = size - budget + MARK.size();
    keep = util::char_boundary_at_or_before(path, keep > cut ? keep - cut : 0);
    std::string shown(path.substr(0, keep));
    shown += MARK;
    size = measure(shown);
    if (size <= budget || keep == 0) return shown;
  }
}

// How an answer that does not fit is put: its pointer to the spill file, and the wrapper of the
// notice that carries what fits when no spill file could be written.
struct SpillForm {
  std::string (*pointer)(std::span<const std::string> priors, std::size_t cap, std::size_t len,
                         std::string_view path);
  Wrapper wrapper;
};

// The spill file gets the raw text, never the wrapper's envelope; the answer points to it.
bool emit_spilled(HookEnv& env, std::string_view text, const std::string& spill_path,
                  const SpillForm& form) {
  const std::size_t len = text.size();
  const std::size_t cap = env.context_cap();
  if (env.write_file(spill_path, text)) {
    remove_old_spills(env, spill_path);
    const auto priors = env.prior_spills(spill_path);
    env.emit(form.pointer(priors, cap, len, spill_path));
    return !env.emit_failed();
  }
  log_spill_failed(env, spill_path, len);
  env.emit(inline_what_fits(text, spill_path, cap, form.wrapper));
  return false;
}

}  // namespace

Cap cap_fit(std::string_view text, std::size_t cap) {
  if (text.empty()) return {};
  if (text.size() > cap) return {Cap::Overflow, {}, text.size()};
  return {Cap::Inline, std::string(text), 0};
}

std::string_view cut_at_line_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::string_view head = text.substr(0, util::char_boundary_at_or_before(text, limit));
  const auto lf = head.rfind('\n');
  return lf == std::string_view::npos ? head : head.substr(0, lf);
}

std::string_view cut_keeping_half(std::string_view text, std::size_t limit) {
  const std::string_view r = cut_at_line_boundary(text, limit);
  if (2 * r.size() >= limit) return r;
  return text.substr(0, util::char_boundary_at_or_before(text, std::min(limit, text.size())));
}

std::string plain_wrapper(std::string_view text) { return std::string(text); }

std::string inline_what_fits(std::string_view text, const std::string& spill_path, std::size_t cap,
                             Wrapper wrapper) {
  const std::size_t len = text.size();
  const std::size_t budget = std::max(cap, INLINE_BUDGET_FLOOR);
  const std::string path = path_within(spill_path, budget / 2, [&](std::string_view shown) {
    return wrapper(spill_unwritable_text(len, shown, "")).size();
  });
  const std::size_t overhead = wrapper(spill_unwritable_text(len, path, "")).size();
  std::size_t allowance = overhead >= budget ? 0 : budget - overhead;
  for (;;) {
    std::string out = wrapper(spill_unwritable_text(len, path, cut_keeping_half(text, allowance)));
    // Escaping can make the piece longer than its bytes: halve until the envelope fits.
    if (out.size() <= budget || allowance == 0) return out;
    allowance /= 2;
  }
}

bool emit_capped_plain(HookEnv& env, std::string_view text, const std::string& spill_path) {
  const Cap verdict = cap_fit(text, env.context_cap());
  if (verdict.kind == Cap::Empty) return true;
  if (verdict.kind == Cap::Inline) {
    env.emit(verdict.text);
    return !env.emit_failed();
  }
  return emit_spilled(env, text, spill_path, {fit_overflow_pointer, plain_wrapper});
}

bool emit_capped_pretool(HookEnv& env, std::string_view text, const std::string& spill_path) {
  if (text.empty()) return true;
  // The envelope is never shorter than its text: an over-cap text is not escaped whole only to
  // be measured.
  if (text.size() <= env.context_cap()) {
    std::string line = pretool_envelope(text);
    if (line.size() <= env.context_cap()) {
      env.emit(line);
      return !env.emit_failed();
    }
  }
  return emit_spilled(env, text, spill_path, {fit_overflow_pointer_pretool, pretool_envelope});
}

void emit_capped_brief(HookEnv& env, std::string_view brief, const std::string& spill_path) {
  if (brief.empty()) return;
  const std::size_t len = brief.size();
  // The brief's own length is measured here, not its envelope's.
  if (len <= env.context_cap()) {
    env.emit(session_start_envelope(brief));
    return;
  }
  const bool written = env.write_file(spill_path, brief);
  std::string tail;
  if (written) {
    remove_old_spills(env, spill_path);
    const auto priors = env.prior_spills(spill_path);
    tail = brief_spilled_tail(spill_path, priors_notice_fitted(priors, env.context_cap() / 4));
  } else {
    log_hook(
        env,
        "SPILL WRITE FAILED (" + spill_path + ") — the " + std::to_string(len) +
            " -byte brief had no file to land in; only the essentials prefix reaches this session");
    tail = brief_lost_tail();
  }
  const std::size_t cap = env.context_cap();
  const std::size_t reserved = tail.size() + BRIEF_SLACK;
  const std::size_t room = cap > reserved ? cap - reserved : 0;
  std::string context(cut_at_line_boundary(brief, room));
  context += tail;
  env.emit(session_start_envelope(context));
}

}  // namespace hook
