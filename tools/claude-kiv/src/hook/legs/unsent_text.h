// Agent text the core has not taken: kept beside the transcript cursor so the cursor can move on
// while the core is down or slow. Each transcript line is then read once and each commune in it
// dispatched once, however long the outage; the next report sends the kept text first.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

// The most text kept, in bytes. A long outage keeps its newest text: the older is dropped (and
// said so), so the record stays small and the first report after the outage stays one span of
// ordinary size.
inline constexpr std::size_t UNSENT_TEXT_CAP = 256 * 1024;

// "v1 " and the texts as one compact JSON array: one line, whatever the texts hold.
std::string unsent_text_record(const std::vector<std::string>& texts);
// The texts of a record; absent for another form or a damaged record.
std::optional<std::vector<std::string>> parse_unsent_text(std::string_view record);

struct CappedTexts {
  std::vector<std::string> kept;
  std::size_t dropped_bytes = 0;
  std::size_t dropped_texts = 0;  // dropped whole or cut at their head
};
// The newest texts that fit within `cap` bytes, in their order; a newest text longer than the cap
// alone keeps its end, cut at a character boundary.
CappedTexts cap_unsent_text(std::vector<std::string> texts, std::size_t cap = UNSENT_TEXT_CAP);

// The texts the core has not taken, as kept; absent when none are. A damaged record is said so
// and counts as none.
std::optional<std::vector<std::string>> read_unsent_text(HookEnv& env, std::string_view id);
// Keeps the texts within the cap (saying what is dropped); false, said so, when the record could
// not be written.
bool keep_unsent_text(HookEnv& env, std::string_view id, std::vector<std::string> texts);
// Forgets the kept texts once the core had them; a record that cannot be cleared is said so.
void clear_unsent_text(HookEnv& env, std::string_view id);

}  // namespace hook
