// One translate input line: the answer is one JSON array with exactly one commit at its end,
// its texts are typeable and open no tag but their own frame's, and a parked delivery is answered
// by a stub the hook recognises.
#include <cstdint>

#include "fuzz_check.h"
#include "stub/stub.h"
#include "translate/keystrokes.h"
#include "translate/line_handling.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto line = translate::read_input_line(std::string(fuzz::as_text(data, size)));
  if (!line) return 0;
  translate::Pending pending;
  bool parked = false;
  translate::LineContext ctx;
  ctx.endpoint_id = size % 2 == 0 ? std::optional<std::string>("tavo") : std::nullopt;
  ctx.park = [&parked, size](std::string_view) { return parked = size % 3 != 0; };
  ctx.note = [](std::string_view) {};
  // Twice through the same pending state: an armed wake or stashed rename meets a later line.
  for (int round = 0; round < 2; ++round) {
    parked = false;
    const translate::Commands answer = translate::translate_line(pending, ctx, line.value());
    if (answer.empty()) continue;
    const auto json = util::parse_json(translate::commands_json(answer));
    fuzz::check(json && json->is_array() && json->size() == answer.size(), "one JSON array");
    int commits = 0;
    for (const auto& c : answer) {
      if (c.kind == translate::Command::Kind::Commit) ++commits;
      if (c.kind == translate::Command::Kind::Text) {
        fuzz::check(fuzz::typeable(c.text), "typed text carries no control character");
        // The endpoint's own role draft and rename are typed as it wrote them; only it sends them.
        if (!c.text.starts_with("<zaru_role_edit>\n") && !c.text.starts_with("/rename ")) {
          fuzz::check(fuzz::tags_only_as_own_frame(c.text), "typed text opens no guarded tag");
        }
        if (parked) fuzz::check(stub::is_msg_stub(c.text), "a parked delivery types a stub");
      }
    }
    fuzz::check(commits == 1, "exactly one commit");
    fuzz::check(answer.back().kind == translate::Command::Kind::Commit, "the commit comes last");
  }
  return 0;
}
