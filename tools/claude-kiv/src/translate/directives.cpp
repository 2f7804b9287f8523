/*
 * Reads every control directive an envelope carries from one parse of its `json` attribute, which
 * is decoded from wire form before parsing. A directive counts only when its tag member is the
 * string "v1"; a wake_arm with a blank or missing directive gets the stub's default text, a rename
 * keeps its colour only when it is a plain word, and a role edit copies role and desc untrimmed.
 * An attribute that is absent or not a JSON object gives empty Directives.
 */
#include "translate/directives.h"

#include "stub/stub.h"
#include "util/json.h"
#include "util/text.h"

namespace translate {

namespace {

bool has_tag(const util::Json& obj, const char* tag) {
  const auto it = obj.find(tag);
  // Any other value, such as true, "V1" or "v2", leaves the directive unset.
  return it != obj.end() && it->is_string() && it->get_ref<const std::string&>() == "v1";
}

std::string member_trimmed(const util::Json& obj, const char* name) {
  const std::string* v = util::json_string_member(obj, name);
  return v ? std::string(util::trim(*v)) : std::string();
}

// A colour reaches a `/color` command line, so it is held to a plain word.
bool is_color_word(std::string_view s) { return util::is_ascii_word(s, "-"); }

std::optional<util::Json> directive_object(const tag_scan::Envelope& envelope) {
  const auto raw = envelope.attr("json");
  if (!raw) return std::nullopt;
  // The attribute is still in wire form, so `{&quot;rename&quot;:&quot;v1&quot;}` must be decoded
  // to `{"rename":"v1"}` before it parses.
  auto parsed = util::parse_json(tag_scan::attr_unescape(*raw));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace

Directives read_directives(const tag_scan::Envelope& envelope) {
  Directives d;
  const auto obj = directive_object(envelope);
  if (!obj) return d;
  if (has_tag(*obj, "wake_arm")) {
    const std::string directive = member_trimmed(*obj, "directive");
    d.wake_arm = directive.empty() ? std::string(stub::DEFAULT_WAKE_DIRECTIVE) : directive;
  }
  d.wake_fire = has_tag(*obj, "wake_fire");
  if (has_tag(*obj, "rename")) {
    RenameDirective r;
    r.rename.name = member_trimmed(*obj, "name");
    const std::string color = member_trimmed(*obj, "color");
    // A colour such as "dark blue" or "red;x" is dropped, and the rename still stands without a
    // colour.
    if (is_color_word(color)) r.rename.color = color;
    const std::string* emit = util::json_string_member(*obj, "emit");
    r.emit_now = emit && *emit == "now";
    d.rename = std::move(r);
  }
  if (has_tag(*obj, "role_edit")) {
    RoleEdit e;
    if (const std::string* role = util::json_string_member(*obj, "role")) e.role = *role;
    if (const std::string* desc = util::json_string_member(*obj, "desc")) e.desc = *desc;
    d.role_edit = std::move(e);
  }
  d.full_inject = has_tag(*obj, "full_inject");
  return d;
}

}  // namespace translate
