#include "translate/directives.h"

#include "hook/frame_attrs.h"
#include "hook/wake_marker.h"
#include "util/json.h"
#include "util/text.h"

namespace translate {

namespace {

bool has_tag(const util::Json& obj, const char* tag) {
  const auto it = obj.find(tag);
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == "v1";
}

// A member of any other type than string counts as absent.
const std::string* string_member(const util::Json& obj, const char* name) {
  const auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::string member_trimmed(const util::Json& obj, const char* name) {
  const std::string* v = string_member(obj, name);
  return v ? std::string(util::trim(*v)) : std::string();
}

// A colour reaches a `/color` command line, so it is held to a plain word.
bool is_color_word(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<util::Json> directive_object(std::string_view envelope) {
  const auto raw = extract_json_attr(envelope);
  if (!raw) return std::nullopt;
  auto parsed = util::parse_json(xml_attr_unescape(*raw));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<std::string> extract_json_attr(std::string_view envelope) {
  const auto gt = envelope.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  return hook::attr_value(envelope.substr(0, gt), "json");
}

// The three entities other than "&amp;" cannot produce one another, so this is the frame
// attribute decoding: "&amp;" last is what matters.
std::string xml_attr_unescape(std::string_view text) { return hook::attr_unescape(text); }

Directives read_directives(std::string_view envelope) {
  Directives d;
  const auto obj = directive_object(envelope);
  if (!obj) return d;
  if (has_tag(*obj, "wake_arm")) {
    const std::string directive = member_trimmed(*obj, "directive");
    d.wake_arm = directive.empty() ? std::string(hook::DEFAULT_WAKE_DIRECTIVE) : directive;
  }
  d.wake_fire = has_tag(*obj, "wake_fire");
  if (has_tag(*obj, "rename")) {
    RenameDirective r;
    r.rename.name = member_trimmed(*obj, "name");
    const std::string color = member_trimmed(*obj, "color");
    if (is_color_word(color)) r.rename.color = color;
    const std::string* emit = string_member(*obj, "emit");
    r.emit_now = emit && *emit == "now";
    d.rename = std::move(r);
  }
  if (has_tag(*obj, "role_edit")) {
    RoleEdit e;
    if (const std::string* role = string_member(*obj, "role")) e.role = *role;
    if (const std::string* desc = string_member(*obj, "desc")) e.desc = *desc;
    d.role_edit = std::move(e);
  }
  d.full_inject = has_tag(*obj, "full_inject");
  return d;
}

std::optional<std::string> wake_arm_directive(std::string_view envelope) {
  return read_directives(envelope).wake_arm;
}

bool is_wake_fire(std::string_view envelope) { return read_directives(envelope).wake_fire; }

std::optional<RenameDirective> rename_directive(std::string_view envelope) {
  return read_directives(envelope).rename;
}

std::optional<RoleEdit> role_edit_directive(std::string_view envelope) {
  return read_directives(envelope).role_edit;
}

bool full_inject_override(std::string_view envelope) {
  return read_directives(envelope).full_inject;
}

}  // namespace translate
