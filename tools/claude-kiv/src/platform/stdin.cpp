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

LineOutcome read_stdin_line(std::string& line, std::size_t max) {
  // A line is answered as soon as its line feed arrives: the peer may wait for the answer
  // before it writes the next one. Bytes read past the line wait in `pending` from `head` on;
  // `scanned` keeps a long line that arrives in many pieces from being searched again;
  // `skipping` drops the rest of a line that was too long, piece by piece as it arrives.
  static std::string pending;
  static std::size_t head = 0;
  static std::size_t scanned = 0;
  static bool eof = false;
  static bool skipping = false;
  line.clear();
  for (;;) {
    const auto nl = pending.find('\n', head + scanned);
    if (skipping && nl != std::string::npos) {
      head = nl + 1;
      scanned = 0;
      skipping = false;
      continue;
    }
    if (skipping) {
      pending.clear();
      head = scanned = 0;
    } else if (nl != std::string::npos && nl - head > max) {
      head = nl + 1;
      scanned = 0;
      return LineOutcome::TooLong;
    } else if (nl != std::string::npos) {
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
      return LineOutcome::Line;
    } else {
      scanned = pending.size() - head;
      if (scanned > max) {
        // Told now, not at its end: an endless line has none.
        skipping = true;
        pending.clear();
        head = scanned = 0;
        return LineOutcome::TooLong;
      }
      if (eof) {
        if (scanned == 0) return LineOutcome::End;
        line.swap(pending);
        line.erase(0, head);
        pending.clear();
        head = scanned = 0;
        return LineOutcome::Line;
      }
    }
    if (eof) return LineOutcome::End;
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
