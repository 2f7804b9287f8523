/*
 * Implements the EVENT frame's attribute reader and the escapes that go with it. scan_event_attrs
 * walks an opening tag's `name="value"` pairs and sorts them into accepted pairs and refused
 * spans, while attr_value is a lighter lookup of a single name. Values stay in escaped wire form
 * until attr_unescape or body_unescape decode them. attr_escape and render_attr produce that wire
 * form in the other direction.
 */
#include "hook/frame_attrs.h"

#include "util/text.h"

namespace hook {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const auto hit = text.find(from, start);
    if (hit == std::string_view::npos) break;
    out.append(text, start, hit - start);
    out += to;
    start = hit + from.size();
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

AttrScan scan_event_attrs(std::string_view tag) {
  AttrScan scan;
  // The attributes start at the first white space character of the tag.
  std::size_t i = 0;
  std::size_t ws = std::string_view::npos;
  while (i < tag.size()) {
    // `at` keeps the offset where the character starts, because next_char moves `i` past the whole
    // character, so a multi-byte space is found at its first byte.
    const std::size_t at = i;
    if (util::is_unicode_space(util::next_char(tag, i))) {
      ws = at;
      break;
    }
  }
  if (ws == std::string_view::npos) return scan;
  std::string_view rest = tag.substr(ws);
  for (;;) {
    rest = util::trim_start(rest);
    if (rest.empty()) break;
    const auto eq = rest.find('=');
    // With no `=` left, the whole remainder is one refused span and scanning stops: `<EVENT a="1"
    // junk` gives the pair (a, 1) and refuses `junk`.
    if (eq == std::string_view::npos) {
      scan.refused.emplace_back(rest);
      break;
    }
    const std::string_view name = rest.substr(0, eq);
    const std::string_view after = rest.substr(eq + 1);
    // Only double-quoted values are read. An unquoted value leaves no end of value to find, so
    // everything from this name on is refused as one span.
    if (after.empty() || after[0] != '"') {
      scan.refused.emplace_back(rest);
      break;
    }
    // The next `"` always closes the value, because attr_escape writes every double quote in a
    // value as &quot;.
    const auto close = after.find('"', 1);
    if (close == std::string_view::npos) {
      scan.refused.emplace_back(rest);
      break;
    }
    const std::string_view value = after.substr(1, close - 1);
    // A bad name with a well-formed value is refused alone and the scan goes on: `A="x" b="y"`
    // refuses `A` and keeps the pair (b, y).
    if (is_attr_name(name)) {
      scan.pairs.emplace_back(name, value);
    } else {
      scan.refused.emplace_back(name);
    }
    rest = after.substr(close + 1);
  }
  return scan;
}

std::optional<std::string> attr_value(std::string_view tag, std::string_view name) {
  // The leading space keeps `id` from matching inside ` sid="`. The first match wins, and the
  // value is returned undecoded.
  std::string needle = " ";
  needle += name;
  needle += "=\"";
  const auto at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const auto close = tag.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(tag.substr(start, close - start));
}

std::string attr_unescape(std::string_view text) {
  // Without an '&' no entity can be present, so the text is returned without the four passes.
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string s = replace_all(text, "&lt;", "<");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&quot;", "\"");
  return replace_all(s, "&amp;", "&");
}

std::string body_unescape(std::string_view text) {
  // `<br>` is replaced before entities are decoded, so an escaped `&lt;br&gt;` comes out as the
  // text `<br>`, not as a line feed.
  return attr_unescape(replace_all(text, "<br>", "\n"));
}

bool is_attr_name(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string attr_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // Line breaks become spaces so the value stays on the tag's single line. Unlike the other
      // escapes, attr_unescape cannot undo this.
      case '\n':
      case '\r':
        out += ' ';
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string render_attr(std::string_view name, std::string_view value) {
  // The value goes in as given. A raw double quote in it would cut the value short for
  // scan_event_attrs and attr_value, and output from attr_escape holds none.
  std::string out = " ";
  out += name;
  out += "=\"";
  out += value;
  out += '"';
  return out;
}

}  // namespace hook
