// The blocks that ride ahead of a delivered message: the node's trust warning, the recipient's
// own matched notes and the sender's wax seal. Each names who composed what it carries, so a
// node-made caution is never read as the sender's words, nor a seal as a grant of authority.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace hook {

// Each takes the frame's opening tag (from "<EVENT" up to its ">") and the frame's wire-form
// `from`, and gives nothing when the frame lacks its attribute.
std::optional<std::string> trust_warning_block(std::string_view tag,
                                               const std::optional<std::string>& from);
std::optional<std::string> mnemonics_block(std::string_view tag,
                                           const std::optional<std::string>& from);
std::optional<std::string> seal_block(std::string_view tag, const std::optional<std::string>& from);

// The note lines of a decoded `mnemonics-json` value; a payload that is not a non-empty JSON
// array is shown verbatim rather than dropped.
std::string decode_mnemonics_json(std::string_view text);
// "- id: text", "- text", or "- " and the compact record when it has no text.
std::string mnemonic_line(const util::Json& record);

// True when a seal token may be put into a suggested shell command as it is.
bool is_command_safe_token(std::string_view token);

}  // namespace hook
