// Control directives: a small JSON object in the `json` attribute of a frame's opening tag that
// asks translate to type something other than the message. The body never carries one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tag_scan/tag_scan.h"

namespace translate {

struct Rename {
  std::string name;   // trimmed; may be empty here (the line handler drops such a rename)
  std::string color;  // trimmed, letters/digits/"-" only; empty means no colour
  bool operator==(const Rename&) const = default;
};

struct RenameDirective {
  Rename rename;
  bool emit_now = false;
  bool operator==(const RenameDirective&) const = default;
};

struct RoleEdit {
  std::string role;                 // untrimmed
  std::optional<std::string> desc;  // present whenever "desc" is a string, even empty
  bool operator==(const RoleEdit&) const = default;
};

// Every directive an envelope carries, read from one parse of its `json` attribute. An object
// with several tags fills several fields; the line handler's order settles which one acts.
struct Directives {
  std::optional<std::string> wake_arm;  // the wake directive, defaulted when absent or blank
  bool wake_fire = false;
  std::optional<RenameDirective> rename;
  std::optional<RoleEdit> role_edit;
  bool full_inject = false;
  bool operator==(const Directives&) const = default;
};

Directives read_directives(const tag_scan::Envelope& envelope);

}  // namespace translate
