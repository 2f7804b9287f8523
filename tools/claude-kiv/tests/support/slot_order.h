// Checks an answer against its event's table of slots: each filled slot's marker must stand in
// the answer in the order the slots are declared, whatever order the rows are written in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

template <class Slot>
void expect_slot_order(const std::string& answer,
                       std::vector<std::pair<Slot, std::string>> markers) {
  std::sort(markers.begin(), markers.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t from = 0;
  for (const auto& [slot, marker] : markers) {
    const auto at = answer.find(marker, from);
    ASSERT_NE(at, std::string::npos)
        << "slot " << static_cast<int>(slot) << " (" << marker << ") missing or out of order in:\n"
        << answer;
    from = at + marker.size();
  }
}

}  // namespace testing_support
