// Wall clock and pauses: the standard library serves both systems.
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/os.h"

namespace platform {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A reading before the epoch answers 0 instead of wrapping to a huge unsigned count.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(bounded_wait(ms)); }

std::chrono::milliseconds bounded_wait(std::uint64_t ms) {
  // The cap comes before the signed cast, so a request like UINT64_MAX becomes a century of
  // milliseconds rather than a negative count.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(ms, LONGEST_WAIT_MS)));
}

std::chrono::steady_clock::time_point steady_after(std::uint64_t ms) {
  return std::chrono::steady_clock::now() + bounded_wait(ms);
}

}  // namespace platform
