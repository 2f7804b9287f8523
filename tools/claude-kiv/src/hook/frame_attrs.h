// The EVENT frame's attribute grammar and its escapes, shared by the hook's renderer and by
// translate. Values stay in wire form (escaped) until a reader decodes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hook {

struct AttrScan {
  std::vector<std::pair<std::string, std::string>> pairs;  // (name, wire-form value)
  std::vector<std::string> refused;                        // spans that are not legal names
};

// Reads the attributes of an opening tag ("<EVENT a=\"1\" ..."); total on any input.
AttrScan scan_event_attrs(std::string_view tag);
// The wire-form value of the first ` name="` in the tag.
std::optional<std::string> attr_value(std::string_view tag, std::string_view name);
// "&lt;", "&gt;", "&quot;" first, "&amp;" last, so "&amp;lt;" decodes to the text "&lt;".
std::string attr_unescape(std::string_view text);
// "<br>" to a line feed, then the attribute decoding.
std::string body_unescape(std::string_view text);
// Name grammar [a-z0-9_-]+.
bool is_attr_name(std::string_view text);
// "&" first, then "<", ">", double quote; every LF and CR becomes a space.
std::string attr_escape(std::string_view text);
// " name=\"value\"" with the value untouched.
std::string render_attr(std::string_view name, std::string_view value);

// Replaces every occurrence of `from` by `to` in one pass.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace hook
