// Message parking: a delivery from a sender is written whole to the endpoint's msg park, for
// the hook to drain, and only a one-line stub is typed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace msg_park {

// Where a park tells, once a process, that it could not keep arrival order: one sentence.
using Note = std::function<void(std::string_view line)>;
// Writes the envelope's exact bytes to a new park file; false (nothing lost: the caller types
// the delivery in full) when there is no id, no home, or any file step fails.
bool park_envelope(const std::optional<std::string>& endpoint_id, std::string_view envelope,
                   const Note& note = {});
// Lets go of what parking holds between parks (the naming record's lock), at the end of a run.
void finish_parking();
// The file steps of a park into one folder: the bytes appear whole under a park file name that
// never replaces another; a taken name costs a new name from `next`.
bool park_named(const std::string& dir, std::string_view envelope,
                const std::function<std::string()>& next);

}  // namespace msg_park
