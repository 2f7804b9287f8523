// Standard input readers shared by both systems, over the raw chunk read each one provides.
#include <string>

#include "platform/platform.h"

namespace platform {

std::string read_stdin_all() {
  std::string out;
  char buf[65536];
  while (const std::size_t n = read_stdin_some(buf, sizeof buf)) out.append(buf, n);
  return out;
}

void discard_stdin() {
  char buf[65536];
  while (read_stdin_some(buf, sizeof buf) != 0) {
  }
}

bool read_stdin_line(std::string& line) {
  // A line is answered as soon as its line feed arrives: the peer may wait for the answer
  // before it writes the next one. Bytes read past the line wait in `pending` from `head` on;
  // `scanned` keeps a long line that arrives in many pieces from being searched again.
  static std::string pending;
  static std::size_t head = 0;
  static std::size_t scanned = 0;
  static bool eof = false;
  line.clear();
  for (;;) {
    const auto nl = pending.find('\n', head + scanned);
    if (nl != std::string::npos) {
      if (nl - head > pending.size() - nl) {
        // The line is most of what was read (a long line): it takes the buffer itself and only
        // the bytes past it are copied, so the line is never held twice.
        std::string rest = pending.substr(nl + 1);
        line.swap(pending);
        line.resize(nl);
        line.erase(0, head);
        pending = std::move(rest);
        head = 0;
      } else {
        line.assign(pending, head, nl - head);
        head = nl + 1;
      }
      scanned = 0;
      return true;
    }
    scanned = pending.size() - head;
    if (eof) {
      if (scanned == 0) return false;
      line.swap(pending);
      line.erase(0, head);
      pending.clear();
      head = scanned = 0;
      return true;
    }
    pending.erase(0, head);  // once per read, not once per line
    head = 0;
    char buf[65536];
    const std::size_t n = read_stdin_some(buf, sizeof buf);
    if (n == 0) {
      eof = true;
      continue;
    }
    pending.append(buf, n);
  }
}

}  // namespace platform
