// The startup approvals a launch seeds into the trust store, so that Claude Code asks no trust
// question when the session starts in its project.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace launch {

inline constexpr std::array<std::string_view, 3> TRUST_KEYS = {
    "hasTrustDialogAccepted", "hasClaudeMdExternalIncludesApproved",
    "hasClaudeMdExternalIncludesWarningShown"};

// The store's new text with the project's three approvals set to true (every other member
// kept), nothing when all three already are, or an error sentence for a store that is not a
// JSON object. A blank text stands for an empty store.
util::Result<std::optional<std::string>> seed_startup_approvals(std::string_view text,
                                                                std::string_view key);

}  // namespace launch
