// The lines the hook appends to Claude Code's environment file, which a shell sources.
#pragma once

#include <string>
#include <string_view>

namespace hook {

// Rewrites "export NAME=value" so that a shell sourcing it reads the value literally.
std::string shell_export_line(std::string_view line);

}  // namespace hook
