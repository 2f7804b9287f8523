// Lines of a byte stream read piece by piece, so memory holds one line at a time however long
// the stream is. A line ends at a line feed; a carriage return before it is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace digest {

// Fills up to `size` bytes; 0 at the end; absent on a read error.
using ReadFn = std::function<std::optional<std::size_t>(char* buf, std::size_t size)>;

class LineReader {
 public:
  explicit LineReader(ReadFn read);
  // The next line (valid until the next call); false at the end or on a read error.
  bool next(std::string_view& line);
  bool failed() const { return failed_; }

 private:
  bool fill();

  ReadFn read_;
  std::string buf_;
  std::size_t start_ = 0;    // first unread byte
  std::size_t end_ = 0;      // end of the bytes read so far
  std::size_t scanned_ = 0;  // bytes of the pending line already searched for a line feed
  bool eof_ = false;
  bool failed_ = false;
};

}  // namespace digest
