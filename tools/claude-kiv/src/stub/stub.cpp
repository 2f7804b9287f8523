/*
 * Recognises the stub forms by their exact shape after trimming: the wake stub, `<msg from="S"/>`
 * and `<msg from="S" id="I"/>`. msg_stub builds the short message form from a closed envelope
 * whose head opens a frame with attributes, carries a from attribute and is followed by a
 * non-blank body.
 */
#include "stub/stub.h"

#include "util/text.h"

namespace stub {

bool is_wake_stub(std::string_view text) { return util::trim(text) == WAKE_STUB; }

// Example: `<msg from="ana" id="7"/>` leaves the inner part `ana" id="7"`. The sender is `ana`,
// the rest is ` id="7"` and the id is `7`, so it is accepted. `<msg from="a b"/>` fails on the
// space in the sender.
bool is_stub(std::string_view text) {
  const std::string_view t = util::trim(text);
  if (t == WAKE_STUB) return true;
  constexpr std::string_view OPEN = "<msg from=\"";
  constexpr std::string_view CLOSE = "/>";
  if (!util::starts_with(t, OPEN) || t.size() < OPEN.size() + CLOSE.size() ||
      !util::ends_with(t, CLOSE)) {
    return false;
  }
  const std::string_view inner = t.substr(OPEN.size(), t.size() - OPEN.size() - CLOSE.size());
  const auto quote = inner.find('"');
  if (quote == std::string_view::npos) return false;
  const std::string_view sender = inner.substr(0, quote);
  if (sender.empty() || util::contains_space(sender) ||
      sender.find('<') != std::string_view::npos) {
    return false;
  }
  const std::string_view after = util::trim_end(inner.substr(quote + 1));
  // Only white space after the sender's closing quote makes the short form.
  if (after.empty()) return true;
  constexpr std::string_view ID_OPEN = " id=\"";
  if (!util::starts_with(after, ID_OPEN) || after.size() < ID_OPEN.size() + 1 ||
      after.back() != '"') {
    return false;
  }
  const std::string_view id = after.substr(ID_OPEN.size(), after.size() - ID_OPEN.size() - 1);
  return !id.empty() && id.find('"') == std::string_view::npos && !util::contains_space(id);
}

bool is_msg_stub(std::string_view text) { return is_stub(text) && !is_wake_stub(text); }

// The sender passes the same checks as in is_stub, and attr_value stops at the first double quote,
// so a stub built here is recognised by is_msg_stub. The attribute value is used raw, without
// unescaping.
std::optional<std::string> msg_stub(const tag_scan::Envelope& envelope) {
  if (!envelope.opens_with_attrs() || !envelope.closed()) return std::nullopt;
  const auto sender = envelope.attr("from");
  if (!sender || sender->empty() || util::contains_space(*sender) ||
      sender->find('<') != std::string::npos) {
    return std::nullopt;
  }
  if (util::is_blank(envelope.body())) return std::nullopt;
  return "<msg from=\"" + *sender + "\"/>";
}

}  // namespace stub
