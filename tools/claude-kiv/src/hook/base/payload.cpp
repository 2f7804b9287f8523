/*
 * Reads Claude Code's hook payload from a byte source under a size limit. It also gives forgiving
 * accessors over the parsed JSON, where absent or mistyped members read as empty or false.
 */
#include "hook/base/payload.h"

#include "platform/platform.h"
#include "util/text.h"

namespace hook {

std::optional<std::string> read_payload(const ReadSome& read_some, std::size_t limit) {
  std::string out;
  char buf[65536];
  while (const std::size_t n = read_some(buf, sizeof buf)) {
    // Written this way, the sum cannot overflow, and out.size() never exceeds limit, so the
    // subtraction cannot wrap. Example: with limit 10 and 8 bytes held, a 3-byte chunk returns
    // absent.
    if (n > limit - out.size()) return std::nullopt;
    out.append(buf, n);
  }
  return out;
}

std::string json_str(const util::Json& payload, std::string_view key) {
  return std::string(util::json_string_or_empty(payload, key));
}

std::string json_nested_str(const util::Json& payload, std::string_view outer,
                            std::string_view inner) {
  const util::Json* o = util::json_member(payload, outer);
  return o != nullptr ? json_str(*o, inner) : std::string();
}

bool json_bool(const util::Json& payload, std::string_view key) {
  const util::Json* m = util::json_member(payload, key);
  // Only a real JSON true counts; a string "true" or the number 1 reads false.
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

bool json_nested_bool(const util::Json& payload, std::string_view outer, std::string_view inner) {
  const util::Json* o = util::json_member(payload, outer);
  return o != nullptr && json_bool(*o, inner);
}

std::string payload_cwd(const util::Json& payload) {
  std::string cwd = json_str(payload, "cwd");
  if (!cwd.empty()) return cwd;
  // As text: a folder name that is not valid UTF-8 gets replacement characters.
  return util::to_valid_utf8(platform::current_dir().value_or(""));
}

}  // namespace hook
