#include "claude_code/session_limit.h"

#include "util/text.h"

namespace claude_code {

bool is_session_limit_text(std::string_view text) {
  return util::starts_with(util::trim_start(text), SESSION_LIMIT_PREFIX);
}

}  // namespace claude_code
