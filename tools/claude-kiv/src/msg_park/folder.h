// Where the parks lie: the adapter's state folder under the home folder, an endpoint's park
// folder inside it, and the sweep of what killed writers left there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msg_park {

// "{home}/.kiv-claude": the adapter's state, the hook's records and the parks all lie in it.
std::string state_folder(std::string_view home);

// "{home}/.kiv-claude/msgpark/{id}" with the id written as util::safe_name_part writes it, so
// the folder always lies directly in msgpark and no two endpoints share one.
std::string park_folder(std::string_view home, std::string_view endpoint_id);

// Removes the temporaries among `names` (a listing of the park folder `dir`) last written at
// least STALE_TEMPORARY_MS before `now_ms`. Only temporaries cost a look at the disk.
void sweep_stale_temporaries(const std::string& dir, const std::vector<std::string>& names,
                             std::uint64_t now_ms);

}  // namespace msg_park
