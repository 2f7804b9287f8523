// The frame renderer: every block it writes is closed, in order, and no sender text opens one;
// a parked delivery renders as one message at most.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "hook/context/render_frames.h"
#include "tag_scan/tag_scan.h"

namespace {

bool name_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// Every block written is closed, in order, and never nests; a guarded tag in any other letter
// case, or Claude Code's own wrapper, never appears raw.
void check_blocks(const std::string& out) {
  std::vector<std::string> open;
  for (auto at = out.find("<"); at != std::string::npos; at = out.find("<", at + 1)) {
    const bool closing = out.compare(at + 1, 1, "/") == 0;
    const std::size_t name_at = at + (closing ? 2 : 1);
    const std::string_view name_text = std::string_view(out).substr(name_at);
    if (tag_scan::opens_guarded_tag(std::string_view(out).substr(at + 1))) {
      fuzz::check(name_text.starts_with("zaru_") || name_text.starts_with("kiv_") ||
                      (!closing && name_text.starts_with("EVENT")),
                  "no sender tag survives in another letter case or as Claude Code's");
    }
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_blocks(hook::render_frames(text));
  // As one parked delivery: at most one message block, whatever follows its frame.
  const std::string parked = hook::render_parked_file(text);
  check_blocks(parked);
  std::size_t messages = 0;
  for (auto at = parked.find("<zaru_messages"); at != std::string::npos;
       at = parked.find("<zaru_messages", at + 1)) {
    ++messages;
  }
  fuzz::check(messages <= 1, "a parked delivery renders one message at most");
  return 0;
}
