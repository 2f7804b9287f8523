// POSIX side of the junctions: symbolic links.
#include "platform/junction.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool is_junction(const std::string& path) {
  struct stat st {};
  // lstat, so the link itself is tested; a link whose target is gone still counts.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

FileResult make_junction(const std::string& link, const std::string& target) {
  // The target is stored as given: it need not exist, and a relative one is taken from the link's
  // folder.
  if (::symlink(target.c_str(), link.c_str()) == 0) return {};
  return FileResult::failed(std::strerror(errno));
}

}  // namespace platform
