// Builders for the frames and event lines the core feeds translate, shared by its tests.
#pragma once

#include <string>
#include <string_view>

#include "tag_scan/tag_scan.h"
#include "util/json.h"

namespace translate_test {

// A frame carrying `json` as its directive attribute, as the hook's self-sends arrive (the
// JSON text holds no raw line feed, which the attribute escape would turn into a blank).
inline std::string directive_frame(std::string_view json, std::string_view from = "tavo") {
  return "<EVENT type=\"msg\" from=\"" + std::string(from) + "\" json=\"" +
         tag_scan::attr_escape(json) + "\">checkpoint</EVENT>";
}

inline std::string event_line(std::string_view envelope) {
  return util::dump_compact(util::Json{{"type", "event"}, {"envelope", std::string(envelope)}});
}

// Expected answers, spelled out command by command.
inline util::Json K(const char* key) { return util::Json{{"key", key}}; }
inline util::Json D(int ms) { return util::Json{{"delay_ms", ms}}; }
inline util::Json T(std::string_view text) { return util::Json{{"text", std::string(text)}}; }
inline util::Json C() { return util::Json{{"commit", true}}; }

inline std::string answer(std::initializer_list<util::Json> commands) {
  util::Json array = util::Json::array();
  for (const auto& c : commands) array.push_back(c);
  return util::dump_compact(array);
}

// Stash, type, submit, commit: the shape of a delivery, a stub and `/clear`.
inline std::string typed(std::string_view text) {
  return answer({K("ctrl+s"), D(50), T(text), D(70), K("enter"), D(50), C()});
}

}  // namespace translate_test
