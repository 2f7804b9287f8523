/*
 * Turns one input line into one keystroke answer. read_input_line accepts only a JSON text,
 * repairing invalid UTF-8 at most once, and keeps just the type, the envelope of an event and the
 * endpoint_id of an init. handle_envelope parses the envelope once, reads its directives and
 * refuses any directive that types into the session unless the sender is this endpoint. Pending
 * links lines: wake_arm stores a wake and clears, a rename without emit_now is stashed, and
 * wake_fire empties both into one checkpoint. Everything else is delivered as a parked stub, or
 * typed in full.
 */
#include "translate/line_handling.h"

#include "stub/stub.h"
#include "tag_scan/tag_scan.h"
#include "util/json_scan.h"
#include "util/text.h"

namespace translate {

namespace {

// The decoded `from` of the envelope's opening tag, read as the frame renderer reads it.
std::optional<std::string> envelope_sender(const tag_scan::Envelope& envelope) {
  const auto from = envelope.attr("from");
  if (!from) return std::nullopt;
  return tag_scan::attr_unescape(*from);
}

// The core writes an endpoint's sends to itself either under its id or as "self".
bool from_self(const LineContext& ctx, const std::optional<std::string>& sender) {
  // Without a known, non-empty endpoint id, every typing directive is refused. full_inject is not
  // a typing directive, so it needs no sender check.
  if (!ctx.endpoint_id || ctx.endpoint_id->empty() || !sender) return false;
  return *sender == *ctx.endpoint_id || *sender == "self";
}

// The name of the directive that would type into the session, in the handler's order.
std::optional<std::string_view> typing_directive(const Directives& d) {
  // This follows handle_envelope's order, so the name in the refusal is the directive that would
  // have acted.
  if (d.wake_arm) return "wake_arm";
  if (d.rename) return "rename";
  if (d.role_edit) return "role_edit";
  if (d.wake_fire) return "wake_fire";
  return std::nullopt;
}

void refuse(const LineContext& ctx, std::string_view directive,
            const std::optional<std::string>& sender) {
  ctx.note("claude-kiv translate: REFUSED the " + std::string(directive) + " directive from " +
           (sender ? util::quote(*sender) : std::string("an unnamed sender")) +
           " — only this endpoint's own hook may send it; delivered as a message\n");
}

Commands deliver(const LineContext& ctx, const Directives& d, const tag_scan::Envelope& envelope) {
  if (!d.full_inject) {
    if (const auto stub = stub::msg_stub(envelope)) {
      // A failed park falls back to full typing with a note. An envelope with no stub (one not
      // closed, a blank body, or a `from` with a space) is typed in full without a note.
      if (ctx.park(envelope.text)) return commands_for_stub(*stub);
      ctx.note("claude-kiv translate: msg park FAILED — falling back to full typing\n");
    }
  }
  return commands_for_delivery(envelope);
}

}  // namespace

util::Result<InputLine> read_input_line(std::string text) {
  // A valid line is checked once and is not copied; only a line that fails gets the UTF-8 repair
  // and a second check.
  if (!util::is_json(text)) {
    if (!util::is_valid_utf8(text)) text = util::to_valid_utf8(text);
    if (!util::is_json(text)) {
      // Only a refused line pays the second look.
      if (util::json_too_deep(text)) return util::Error{std::string(util::JSON_TOO_DEEP)};
      return util::Error{"not valid JSON"};
    }
  }
  std::string_view doc = text;
  if (doc.starts_with("\xEF\xBB\xBF")) doc.remove_prefix(3);  // a byte order mark
  const auto [type, envelope, endpoint_id] =
      util::member_spans<3>(doc, {"type", "envelope", "endpoint_id"});
  const auto type_text = type ? util::string_value(*type) : std::nullopt;
  InputLine line;
  // A missing or non-string type compares unequal, so the line is not an event.
  line.event = type_text == "event";
  if (line.event && envelope) line.envelope = util::string_value(*envelope);
  if (type_text == "init" && endpoint_id) line.endpoint_id = util::string_value(*endpoint_id);
  return line;
}

Commands translate_line(Pending& pending, const LineContext& ctx, const InputLine& line) {
  // A non-event line answers with no commands at all, not even a commit.
  if (!line.event) return {};
  // An event with no string envelope still answers with one commit.
  if (!line.envelope) return {commit()};
  return handle_envelope(pending, ctx, *line.envelope);
}

Commands handle_envelope(Pending& pending, const LineContext& ctx, std::string_view envelope) {
  const tag_scan::Envelope frame = tag_scan::parse_envelope(envelope);
  const Directives d = read_directives(frame);
  if (const auto name = typing_directive(d); name) {
    const auto sender = envelope_sender(frame);
    if (!from_self(ctx, sender)) {
      refuse(ctx, *name, sender);
      // The refused directive is not obeyed; the frame is delivered as a message, and full_inject
      // still applies.
      return deliver(ctx, d, frame);
    }
  }
  if (d.wake_arm) {
    pending.wake = d.wake_arm;
    return commands_for_clear();
  }
  if (d.rename) {
    std::optional<Rename> r;
    // An empty name becomes no rename: with emit_now the checkpoint is only a commit, and without
    // it any stashed rename is cleared.
    if (!d.rename->rename.name.empty()) r = d.rename->rename;
    if (d.rename->emit_now) return commands_for_checkpoint(r, std::nullopt);
    pending.rename = std::move(r);
    return {commit()};
  }
  if (d.role_edit) return commands_for_role_edit(d.role_edit->role, d.role_edit->desc);
  if (d.wake_fire) {
    // Both are taken out, so a second wake_fire with nothing armed types only a commit.
    std::optional<Rename> rename = std::exchange(pending.rename, std::nullopt);
    std::optional<std::string> wake = std::exchange(pending.wake, std::nullopt);
    return commands_for_checkpoint(rename, wake);
  }
  return deliver(ctx, d, frame);
}

}  // namespace translate
