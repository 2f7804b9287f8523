// Putting context text into the session within the cap: inline when it fits, else spilled whole
// to a file with a pointer in its place; only when the spill file cannot be written is the text
// cut, and then the cut is announced. All sizes are UTF-8 bytes; no cut splits a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "claude_code/claude_code.h"
#include "hook/base/hook_env.h"

namespace hook {

// The verdict of `cap_fit`.
struct Cap {
  enum Kind { Empty, Inline, Overflow };
  Kind kind = Empty;
  std::string text;     // Inline: the text itself
  std::size_t len = 0;  // Overflow: the text's byte length
  bool operator==(const Cap&) const = default;
};

// Below Claude Code's own cut no fallback budget is smaller.
inline constexpr std::size_t INLINE_BUDGET_FLOOR = claude_code::CONTEXT_LIMIT;

Cap cap_fit(std::string_view text, std::size_t cap);

// Prefixes of the text no longer than the limit.
std::string_view cut_at_line_boundary(std::string_view text, std::size_t limit);
std::string_view cut_keeping_half(std::string_view text, std::size_t limit);

// Turns a notice into what is emitted: unchanged for plain output, an envelope for PreToolUse.
using Wrapper = std::string (*)(std::string_view);
std::string plain_wrapper(std::string_view text);

// The unwritable-spill notice carrying as much of the text as fits the fallback budget.
std::string inline_what_fits(std::string_view text, const std::string& spill_path, std::size_t cap,
                             Wrapper wrapper);

// True when the text reached the context whole or as a pointer to a written spill file (and the
// output itself was written); callers keep the msg park uncommitted on false.
bool emit_capped_plain(HookEnv& env, std::string_view text, const std::string& spill_path);
bool emit_capped_pretool(HookEnv& env, std::string_view text, const std::string& spill_path);
void emit_capped_brief(HookEnv& env, std::string_view brief, const std::string& spill_path);

}  // namespace hook
