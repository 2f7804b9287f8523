#include "translate/line_handling.h"

#include "hook/frame_attrs.h"
#include "translate/park.h"
#include "util/text.h"

namespace translate {

namespace {

// The decoded `from` of the envelope's opening tag, read as the frame renderer reads it.
std::optional<std::string> envelope_sender(std::string_view envelope) {
  const auto gt = envelope.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  const auto from = hook::attr_value(envelope.substr(0, gt), "from");
  if (!from) return std::nullopt;
  return hook::attr_unescape(*from);
}

bool from_self(const LineContext& ctx, std::string_view envelope) {
  if (!ctx.endpoint_id || ctx.endpoint_id->empty()) return false;
  return envelope_sender(envelope) == ctx.endpoint_id;
}

// The name of the directive that would type into the session, in the handler's order.
std::optional<std::string_view> typing_directive(const Directives& d) {
  if (d.wake_arm) return "wake_arm";
  if (d.rename) return "rename";
  if (d.role_edit) return "role_edit";
  if (d.wake_fire) return "wake_fire";
  return std::nullopt;
}

void refuse(const LineContext& ctx, std::string_view directive, std::string_view envelope) {
  const auto sender = envelope_sender(envelope);
  ctx.note("claude-kiv translate: REFUSED the " + std::string(directive) + " directive from " +
           (sender ? util::quote(*sender) : std::string("an unnamed sender")) +
           " — only this endpoint's own hook may send it; delivered as a message\n");
}

Commands deliver(const LineContext& ctx, const Directives& d, std::string_view envelope) {
  if (!d.full_inject) {
    if (const auto stub = msg_stub(envelope)) {
      if (ctx.park(envelope)) return commands_for_stub(*stub);
      ctx.note("claude-kiv translate: msg park FAILED — falling back to full typing\n");
    }
  }
  return commands_for_delivery(envelope);
}

}  // namespace

Commands translate_line(Pending& pending, const LineContext& ctx, const util::Json& line) {
  if (!line.is_object()) return {};
  const auto type = line.find("type");
  if (type == line.end() || !type->is_string() || type->get_ref<const std::string&>() != "event") {
    return {};
  }
  const auto envelope = line.find("envelope");
  if (envelope == line.end() || !envelope->is_string()) return {commit()};
  return handle_envelope(pending, ctx, envelope->get_ref<const std::string&>());
}

Commands handle_envelope(Pending& pending, const LineContext& ctx, std::string_view envelope) {
  const Directives d = read_directives(envelope);
  if (const auto name = typing_directive(d); name && !from_self(ctx, envelope)) {
    refuse(ctx, *name, envelope);
    return deliver(ctx, d, envelope);
  }
  if (d.wake_arm) {
    pending.wake = d.wake_arm;
    return commands_for_clear();
  }
  if (d.rename) {
    std::optional<Rename> r;
    if (!d.rename->rename.name.empty()) r = d.rename->rename;
    if (d.rename->emit_now) return commands_for_checkpoint(r, std::nullopt);
    pending.rename = std::move(r);
    return {commit()};
  }
  if (d.role_edit) return commands_for_role_edit(d.role_edit->role, d.role_edit->desc);
  if (d.wake_fire) {
    std::optional<Rename> rename = std::exchange(pending.rename, std::nullopt);
    std::optional<std::string> wake = std::exchange(pending.wake, std::nullopt);
    return commands_for_checkpoint(rename, wake);
  }
  return deliver(ctx, d, envelope);
}

}  // namespace translate
