// The keystroke commands translate answers with, replayed in order into the session's input
// box. Every sequence stashes the user's draft first and ends with exactly one commit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tag_scan/tag_scan.h"
#include "translate/directives.h"

namespace translate {

struct Command {
  enum class Kind { Key, Delay, Text, Commit };
  Kind kind = Kind::Commit;
  std::string text;  // the key name or the typed text
  int delay_ms = 0;
  bool operator==(const Command&) const = default;
};
using Commands = std::vector<Command>;

Command key(std::string_view name);
Command delay(int ms);
// Typed text reaches a terminal: every control character but the line feed is typed visibly, a
// C0 control or DEL as its picture (ESC as U+241B), a C1 control as "\u{" and its hexadecimal
// code and "}" (the 8-bit CSI U+009B as "\u{9b}").
Command text(std::string_view typed);
std::string visible_controls(std::string_view text);
Command commit();

Commands commands_for_clear();
Commands commands_for_delivery(const tag_scan::Envelope& envelope);
Commands commands_for_stub(std::string_view stub);
// The rename half (when a rename is given) and the wake half (when a wake is armed) under one
// commit; the wake's own text is never typed, "<wake/>" stands for it.
Commands commands_for_checkpoint(const std::optional<Rename>& rename,
                                 const std::optional<std::string>& wake);
// Left in the input box for review: no enter.
Commands commands_for_role_edit(std::string_view role, const std::optional<std::string>& desc);

std::string neutralize_newlines(std::string_view text);
std::string strip_cr(std::string_view text);

// One compact JSON array on one line, without the line feed. The texts are moved out, so a long
// typed text is not held twice while its JSON form is made.
std::string commands_json(Commands commands);

}  // namespace translate
