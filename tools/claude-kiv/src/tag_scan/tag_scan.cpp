/*
 * Reads and writes the tag text shared by the hook, digest and translate. It scans an event tag's
 * attributes, pulls out one attribute value, escapes and unescapes values and bodies, and defangs
 * guarded tag names in text passed through. parse_envelope records where the head ends, where the
 * first frame close starts and where the last one starts. The Envelope methods then answer from
 * those offsets.
 */
#include "tag_scan/tag_scan.h"

#include "tag_scan/frame_open.h"
#include "util/text.h"

namespace tag_scan {

// Pairs are split at '=' and the next two double quotes. Scanning stops at leftover text with no
// '=', with no opening quote or with an unclosed value, and that rest is refused whole. A
// well-formed pair with a bad name is refused by its name only, and scanning goes on. Example: `
// from="a" a.b="c" junk` gives the pair from=a, then refuses `a.b` and `junk`.
AttrScan scan_event_attrs(std::string_view tag) {
  AttrScan scan;
  // The attributes start at the first white space character of the tag.
  std::size_t i = 0;
  std::size_t ws = std::string_view::npos;
  while (i < tag.size()) {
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
    if (eq == std::string_view::npos) {
      scan.refused.emplace_back(rest);
      break;
    }
    const std::string_view name = rest.substr(0, eq);
    const std::string_view after = rest.substr(eq + 1);
    if (after.empty() || after[0] != '"') {
      scan.refused.emplace_back(rest);
      break;
    }
    const auto close = after.find('"', 1);
    if (close == std::string_view::npos) {
      scan.refused.emplace_back(rest);
      break;
    }
    const std::string_view value = after.substr(1, close - 1);
    if (is_attr_name(name)) {
      scan.pairs.emplace_back(name, value);
    } else {
      scan.refused.emplace_back(name);
    }
    rest = after.substr(close + 1);
  }
  return scan;
}

// The search is textual: the first space, name and `="` anywhere in the tag wins. The value runs
// raw to the next double quote and is not unescaped.
std::optional<std::string> attr_value(std::string_view tag, std::string_view name) {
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
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string s = util::replace_all(text, "&lt;", "<");
  s = util::replace_all(s, "&gt;", ">");
  s = util::replace_all(s, "&quot;", "\"");
  // "&amp;" is replaced last, so an escaped entity such as `&amp;lt;` comes out as `&lt;` and not
  // as `<`.
  return util::replace_all(s, "&amp;", "&");
}

std::string body_unescape(std::string_view text) {
  // `<br>` becomes a line feed before entities are decoded, so an escaped `&lt;br&gt;` ends up as
  // the literal text `<br>`.
  std::string lines = util::replace_all(text, "<br>", "\n");
  // No entity: the text is already decoded, and a large body is not copied again.
  if (lines.find('&') == std::string::npos) return lines;
  return attr_unescape(lines);
}

namespace {

// Matched without regard to letter case; the frame's own name is one of them.
constexpr std::string_view GUARDED_TAGS[] = {"zaru_", "kiv_", FRAME_OPEN.substr(1),
                                             "system-reminder"};

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (util::ascii_lower(s[i]) != util::ascii_lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

// A leading slash is skipped so that closing tags are caught too. Names match as prefixes, so
// `/ZARU_x`, `kiv_y` and `EVENTS` all count.
bool opens_guarded_tag(std::string_view after_lt) {
  if (util::starts_with(after_lt, "/")) after_lt.remove_prefix(1);
  for (const auto name : GUARDED_TAGS) {
    if (starts_with_ascii_nocase(after_lt, name)) return true;
  }
  return false;
}

// Only the '<' of a guarded tag becomes `&lt;`, and everything else is copied unchanged. Example:
// `a<zaru_x>b<p>` becomes `a&lt;zaru_x>b<p>`.
std::string defang_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    if (!opens_guarded_tag(text.substr(lt + 1))) continue;
    out.append(text, start, lt - start);
    out += "&lt;";
    start = lt + 1;
  }
  out.append(text, start, std::string_view::npos);
  return out;
}

bool is_attr_name(std::string_view text) {
  return util::is_ascii_word(text, "_-", util::Letters::Lower);
}

namespace {

// The shared escaping of attribute values; `amp` is whether "&" itself is escaped.
std::string escape_value(std::string_view text, bool amp) {
  std::string out;
  out.reserve(text.size());
  // Carriage returns and line feeds become spaces, so a value stays on its tag's line. Every other
  // byte passes through unchanged.
  for (char c : text) {
    switch (c) {
      case '&':
        out += amp ? "&amp;" : "&";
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

}  // namespace

// Escaping '&' here lets attr_unescape restore the value, except for line breaks, which have
// already become spaces.
std::string attr_escape(std::string_view text) { return escape_value(text, true); }

// '&' is left as it is, so an entity already in the value stays one and does not become
// `&amp;...`.
std::string render_attr(std::string_view name, std::string_view value) {
  std::string out = " ";
  out += name;
  out += "=\"";
  out += escape_value(value, false);
  out += '"';
  return out;
}

std::string_view Envelope::body() const {
  // The body runs from just after the head's '>' up to the first frame close. An unclosed envelope
  // gives an empty view.
  if (!closed()) return {};
  return text.substr(head_end + 1, body_end - head_end - 1);
}

std::optional<std::string> Envelope::attr(std::string_view name) const {
  if (!has_head()) return std::nullopt;
  return attr_value(head(), name);
}

bool Envelope::opens_with_attrs() const { return envelope_opens_frame(text); }

Envelope parse_envelope(std::string_view text) {
  Envelope e;
  e.text = text;
  // head_end is the first '>' anywhere in the text. body_end is the first `</EVENT>` after it, and
  // content_end is the last `</EVENT>`. body_end and content_end are set only when a head was
  // found, and content_end only when a close follows the head.
  e.head_end = text.find('>');
  if (!e.has_head()) return e;
  e.body_end = text.find(FRAME_CLOSE, e.head_end + 1);
  if (e.closed()) e.content_end = text.rfind(FRAME_CLOSE);
  return e;
}

}  // namespace tag_scan
