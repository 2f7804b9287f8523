// Spill files: where an over-cap context text is written whole, and the notices that point to
// it and to the session's earlier spills.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hook {

// "zaru-drain-{session}-" for one of this adapter's spill file names, else absent.
std::optional<std::string> spill_stem(std::string_view file_name);

}  // namespace hook
