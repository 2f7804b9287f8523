/*
 * Builds the state and park folder paths under the home folder, and removes park temporaries whose
 * last write is at least STALE_TEMPORARY_MS old; a temporary whose time cannot be read is left
 * alone.
 */
#include "msg_park/folder.h"

#include "msg_park/names.h"
#include "platform/platform.h"
#include "util/text.h"

namespace msg_park {

std::string state_folder(std::string_view home) {
  std::string out(home);
  out += "/.kiv-claude";
  return out;
}

std::string park_folder(std::string_view home, std::string_view endpoint_id) {
  std::string out = state_folder(home);
  out += "/msgpark/";
  out += util::safe_name_part(endpoint_id);
  return out;
}

void sweep_stale_temporaries(const std::string& dir, const std::vector<std::string>& names,
                             std::uint64_t now_ms) {
  for (const auto& name : names) {
    if (!is_park_temporary(name)) continue;
    const std::string path = dir + "/" + name;
    // A clock set back makes a file look young: it stays for a later sweep.
    const auto written = platform::modified_ms(path);
    // Testing now_ms >= *written first keeps the unsigned subtraction from wrapping: written 5000
    // and now 3000 would otherwise look ancient.
    if (written && now_ms >= *written && now_ms - *written >= STALE_TEMPORARY_MS) {
      platform::remove_file(path);
    }
  }
}

}  // namespace msg_park
