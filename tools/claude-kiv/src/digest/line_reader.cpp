#include "digest/line_reader.h"

#include <cstring>

namespace digest {

namespace {

constexpr std::size_t CHUNK = 256 * 1024;

}  // namespace

LineReader::LineReader(ReadFn read) : read_(std::move(read)), buf_(CHUNK, '\0') {}

bool LineReader::fill() {
  if (start_ > 0) {
    // Keep the unfinished line at the front so the buffer grows only for a longer line.
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buf_.size() - end_ < CHUNK / 2) buf_.resize(buf_.size() * 2);
  const auto n = read_(buf_.data() + end_, buf_.size() - end_);
  if (!n) {
    failed_ = true;
    return false;
  }
  if (*n == 0) eof_ = true;
  end_ += *n;
  return *n > 0;
}

bool LineReader::next(std::string_view& line) {
  for (;;) {
    if (failed_) return false;
    const char* base = buf_.data() + start_;
    const std::size_t have = end_ - start_;
    const void* lf =
        scanned_ < have ? std::memchr(base + scanned_, '\n', have - scanned_) : nullptr;
    if (lf != nullptr) {
      std::size_t len = static_cast<const char*>(lf) - base;
      const std::size_t consumed = len + 1;
      if (len > 0 && base[len - 1] == '\r') --len;
      line = std::string_view(base, len);
      start_ += consumed;
      scanned_ = 0;
      return true;
    }
    scanned_ = have;
    if (eof_ || !fill()) {
      if (failed_ || end_ == start_) return false;
      // The last line has no line feed (a file still being written, or one without a final LF).
      line = std::string_view(buf_.data() + start_, end_ - start_);
      start_ = end_;
      scanned_ = 0;
      return true;
    }
  }
}

}  // namespace digest
