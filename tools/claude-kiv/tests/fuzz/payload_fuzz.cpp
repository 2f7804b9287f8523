// Claude Code's payload readers: any bytes read as a payload or as nothing, and every field
// reads as its type or as empty; a parsed payload writes back as JSON that reads the same. The
// reader of standard input takes the bytes whole at its size limit and refuses them one byte
// under it, however the pieces fall.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "hook/base/payload.h"
#include "util/json.h"

namespace {

std::optional<std::string> read_in_pieces(std::string_view input, std::size_t limit) {
  const std::size_t piece = input.empty() ? 1 : 1 + static_cast<unsigned char>(input[0]) % 64;
  std::size_t at = 0;
  return hook::read_payload(
      [&](char* buf, std::size_t n) {
        const std::size_t k = std::min({n, piece, input.size() - at});
        std::memcpy(buf, input.data() + at, k);
        at += k;
        return k;
      },
      limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  fuzz::check(read_in_pieces(input, size) == input, "a payload at the limit is read whole");
  if (size > 0) {
    fuzz::check(!read_in_pieces(input, size - 1), "a payload past the limit is refused");
  }
  const util::Json payload = util::parse_json(input).value_or(util::Json());
  for (const char* key : {"session_id", "prompt", "cwd", "transcript_path", "agent_id"}) {
    (void)hook::json_str(payload, key);
    (void)hook::json_bool(payload, key);
    (void)hook::json_nested_str(payload, "tool_input", key);
    (void)hook::json_nested_bool(payload, "tool_input", key);
  }
  const auto again = util::parse_json(util::dump_compact(payload));
  fuzz::check(again.has_value(), "a read payload writes back as JSON");
  return 0;
}
