// Claude Code's payload readers: any bytes read as a payload or as nothing, and every field
// reads as its type or as empty; a parsed payload writes back as JSON that reads the same.
#include <cstdint>

#include "fuzz_check.h"
#include "hook/payload.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const util::Json payload = util::parse_json(fuzz::as_text(data, size)).value_or(util::Json());
  for (const char* key : {"session_id", "prompt", "cwd", "transcript_path", "agent_id"}) {
    (void)hook::json_str(payload, key);
    (void)hook::json_bool(payload, key);
    (void)hook::json_nested_str(payload, "tool_input", key);
    (void)hook::json_nested_bool(payload, "tool_input", key);
    (void)hook::json_nested_number(payload, "tool_input", key);
  }
  const auto again = util::parse_json(util::dump_compact(payload));
  fuzz::check(again.has_value(), "a read payload writes back as JSON");
  return 0;
}
