// The frame renderer: every block it writes is closed, in order, and no sender text opens one.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "hook/frames.h"

namespace {

bool name_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string out = hook::render_frames(fuzz::as_text(data, size));
  std::vector<std::string> open;
  for (auto at = out.find("<"); at != std::string::npos; at = out.find("<", at + 1)) {
    const bool closing = out.compare(at + 1, 1, "/") == 0;
    const std::size_t name_at = at + (closing ? 2 : 1);
    if (out.compare(name_at, 5, "zaru_") != 0 && out.compare(name_at, 4, "kiv_") != 0) continue;
    std::size_t end = name_at;
    while (end < out.size() && name_char(out[end])) ++end;
    const std::string name = out.substr(name_at, end - name_at);
    if (!closing) {
      fuzz::check(open.empty(), "blocks never nest");
      open.push_back(name);
      continue;
    }
    fuzz::check(!open.empty() && open.back() == name, "a close matches the open block");
    open.pop_back();
  }
  fuzz::check(open.empty(), "every block is closed");
  return 0;
}
