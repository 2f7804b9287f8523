// Names for temporaries that no other process can foresee.
#include <random>
#include <string>

#include "platform/platform.h"

namespace platform {

std::string temp_sibling(const std::string& path, std::string_view tag) {
  // A name made of the process id could be planted in advance (as a link to another file) by
  // whoever controls the folder, a cloned repository's own folders among them.
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device source;
  std::string out = path;
  out += tag;
  for (int i = 0; i < 4; ++i) {
    auto bits = source();
    for (int k = 0; k < 4; ++k, bits >>= 4) out += HEX[bits & 0xf];
  }
  return out;
}

}  // namespace platform
