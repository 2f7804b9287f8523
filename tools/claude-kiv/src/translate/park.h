// Message parking: a delivery from a sender is written whole to the endpoint's msg park, for
// the hook to drain, and only a one-line stub is typed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace translate {

// "<msg from=\"X\"/>" when the envelope's first frame has a sender and a non-blank body.
std::optional<std::string> msg_stub(std::string_view envelope);
// The wire-form value of ` name="` in " " + the attribute text.
std::optional<std::string> envelope_attr(std::string_view attrs, std::string_view name);
// "{ms:013}-{seq:06}.park": names sort in arrival order.
std::string park_file_name(std::uint64_t ms, std::uint64_t seq);

// Writes the envelope's exact bytes to a new park file; false (nothing lost: the caller types
// the delivery in full) when there is no id, no home, or any file step fails.
bool park_envelope(const std::optional<std::string>& endpoint_id, std::string_view envelope);
// The file steps of a park into one folder at one clock reading: a temporary file, then a rename
// that never replaces another park file; a taken name costs a new number from `next_seq`.
bool park_into(const std::string& dir, std::string_view envelope, std::uint64_t ms,
               const std::function<std::uint64_t()>& next_seq);

}  // namespace translate
