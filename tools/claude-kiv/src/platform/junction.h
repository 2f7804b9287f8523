// Directory junctions: how an account root joins the shared tree. Made with the system's own
// call, never through a shell, so no folder name can run a command. POSIX systems have no
// junctions; symbolic links stand in for them there.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

// The path itself (not followed) is a junction or a symbolic link, to a folder or a file.
bool is_junction(const std::string& path);
// Makes `link` a junction to the folder `target`; a failure leaves no half-made link behind.
FileResult make_junction(const std::string& link, const std::string& target);

}  // namespace platform
