#include "translate/keystrokes.h"

#include "claude_code/claude_code.h"
#include "stub/stub.h"
#include "tag_scan/block_names.h"
#include "tag_scan/tag_scan.h"
#include "util/json.h"
#include "util/text.h"

namespace translate {

namespace {

using claude_code::KEY_STASH;
using claude_code::KEY_SUBMIT;

// The byte length of the control character that starts at s[i], 0 when none does: a C0 control
// or DEL (one byte), or a C1 control U+0080..U+009F (two bytes in UTF-8). The line feed is no
// control here; callers that flatten lines treat it first.
std::size_t control_length(std::string_view s, std::size_t i) {
  const auto u = static_cast<unsigned char>(s[i]);
  if (s[i] == '\n') return 0;
  if (u < 0x20 || u == 0x7f) return 1;
  if (u == 0xc2 && i + 1 < s.size()) {
    const auto next = static_cast<unsigned char>(s[i + 1]);
    if (next >= 0x80 && next <= 0x9f) return 2;
  }
  return 0;
}

// How many bytes the visible form adds to the control's own.
std::size_t control_growth(std::size_t length) { return length == 1 ? 2 : 4; }

// A C0 control or DEL becomes its picture (U+2400 + code, U+2421 for DEL): visible, and inert in
// a terminal. C1 controls have no pictures; they are written as the diagnostic quoting writes
// them ("\u{9b}" for the 8-bit CSI), which a terminal cannot act on either.
void append_control(std::string& out, std::string_view s, std::size_t i, std::size_t length) {
  const auto u = static_cast<unsigned char>(s[i]);
  if (length == 2) {
    util::append_brace_escape(out, static_cast<unsigned char>(s[i + 1]));
    return;
  }
  const unsigned pic = u == 0x7f ? 0x2421 : 0x2400 + u;
  util::append_utf8(out, static_cast<char32_t>(pic));
}

// ctrl+s, 50 ms, the text, 70 ms, enter: the typed-and-submitted core of most sequences.
// `visible` is typeable already.
void append_submitted_visible(Commands& out, std::string visible) {
  out.push_back(key(KEY_STASH));
  out.push_back(delay(50));
  out.push_back({Command::Kind::Text, std::move(visible), 0});
  out.push_back(delay(70));
  out.push_back(key(KEY_SUBMIT));
}

void append_submitted(Commands& out, std::string_view typed) {
  append_submitted_visible(out, visible_controls(typed));
}

Commands submitted_sequence(std::string visible) {
  Commands out;
  append_submitted_visible(out, std::move(visible));
  out.push_back(delay(50));
  out.push_back(commit());
  return out;
}

// Where the envelope's own frame tags stand, the only guarded tags a delivery types as tags: its
// opening "<EVENT" (past the blanks and line ends that type as blanks) and its own closing tag:
// the last "</EVENT>" of a frame that closes, or, for a chunk typed on one line, the last closing
// tag of the opening tag's whole name ("</EVENT-PART>"). Every other one is the sender's text.
struct OwnTags {
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
};

bool is_tag_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

OwnTags own_tags(const tag_scan::Envelope& envelope) {
  const std::string_view s = envelope.text;
  OwnTags own;
  std::size_t lead = 0;
  while (lead < s.size() && (s[lead] == ' ' || s[lead] == '\r' || s[lead] == '\n')) ++lead;
  if (!s.substr(lead).starts_with(tag_scan::FRAME_OPEN)) return own;
  own.open = lead;
  if (envelope.closed()) {
    own.close = envelope.content_end;
    return own;
  }
  if (!envelope.has_head()) return own;
  // Only a whole name counts: "<EVENT</EVENT>" names no tag, so nothing after it closes one.
  std::size_t end = lead + 1;
  while (end < s.size() && is_tag_name_char(s[end])) ++end;
  if (end == s.size() || std::string_view(" \t\r\n/>").find(s[end]) == std::string_view::npos) {
    return own;
  }
  std::string closing = "</";
  closing += s.substr(lead + 1, end - lead - 1);
  closing += '>';
  const auto at = s.rfind(closing);
  if (at != std::string_view::npos && at > envelope.head_end) own.close = at;
  return own;
}

bool defanged_at(std::string_view s, std::size_t i, const OwnTags& own) {
  return s[i] == '<' && i != own.open && i != own.close &&
         tag_scan::opens_guarded_tag(s.substr(i + 1));
}

// Opening tag, body, closing tag on three lines (anything else on one), the envelope's own line
// ends blanked, every other control made visible, and the sender's guarded tags written with
// "&lt;" as the hook's rendering writes them, so a typed body can open no block the prompt hook
// or the model would take for ours. Built in one pass into a string of its final size: a
// delivery can be hundreds of megabytes, and each pass of its own would hold another copy.
std::string typed_delivery(const tag_scan::Envelope& envelope) {
  const std::string_view s = envelope.text;
  const OwnTags own = own_tags(envelope);
  const bool framed = envelope.closed();
  std::size_t size = s.size() + (framed ? 2 : 0);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') continue;
    if (const std::size_t length = control_length(s, i)) {
      size += control_growth(length);
      i += length - 1;
    } else if (defanged_at(s, i, own)) {
      size += 3;
    }
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both line feeds land at the closing tag when the body is empty.
    if (framed && i == envelope.head_end + 1) out += '\n';
    if (framed && i == envelope.content_end) out += '\n';
    if (s[i] == '\r' || s[i] == '\n') {
      out += ' ';
    } else if (const std::size_t length = control_length(s, i)) {
      append_control(out, s, i, length);
      i += length - 1;
    } else if (defanged_at(s, i, own)) {
      out += "&lt;";
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Command key(std::string_view name) { return {Command::Kind::Key, std::string(name), 0}; }
Command delay(int ms) { return {Command::Kind::Delay, "", ms}; }
Command text(std::string_view typed) { return {Command::Kind::Text, visible_controls(typed), 0}; }

std::string visible_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (const std::size_t length = control_length(s, i)) {
      append_control(out, s, i, length);
      i += length - 1;
    } else {
      out += s[i];
    }
  }
  return out;
}
Command commit() { return {Command::Kind::Commit, "", 0}; }

std::string neutralize_newlines(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string strip_cr(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    if (c != '\r') out += c;
  }
  return out;
}

Commands commands_for_clear() {
  return submitted_sequence(visible_controls(claude_code::CMD_CLEAR));
}

Commands commands_for_delivery(const tag_scan::Envelope& envelope) {
  return submitted_sequence(typed_delivery(envelope));
}

Commands commands_for_stub(std::string_view stub) {
  return submitted_sequence(visible_controls(stub));
}

Commands commands_for_checkpoint(const std::optional<Rename>& rename,
                                 const std::optional<std::string>& wake) {
  Commands out;
  if (rename) {
    append_submitted(
        out, std::string(claude_code::CMD_RENAME) + " " + neutralize_newlines(rename->name));
    if (!rename->color.empty()) {
      // The colour rides the rename's stash: no ctrl+s of its own.
      out.push_back(delay(150));
      out.push_back(
          text(std::string(claude_code::CMD_COLOR) + " " + neutralize_newlines(rename->color)));
      out.push_back(delay(70));
      out.push_back(key(KEY_SUBMIT));
    }
  }
  if (wake) {
    if (!out.empty()) out.push_back(delay(150));
    append_submitted(out, stub::WAKE_STUB);
  }
  if (!out.empty()) out.push_back(delay(50));
  out.push_back(commit());
  return out;
}

Commands commands_for_role_edit(std::string_view role, const std::optional<std::string>& desc) {
  std::string draft = tag_scan::ROLE_EDIT_BLOCK.around(strip_cr(role));
  // Appended in two steps: GCC 12 takes `"\n" + std::string` for an overlapping copy.
  if (desc) {
    draft += '\n';
    draft += tag_scan::DESC_EDIT_BLOCK.around(strip_cr(*desc));
  }
  return {key(KEY_STASH), delay(50), text(draft), commit()};
}

std::string commands_json(Commands commands) {
  // The answer's length, escapes counted, and room for the caller's line feed: a string grown
  // as it is written would hold a long text twice whenever it moves.
  std::size_t length = 3;
  for (const auto& c : commands) {
    length += 24 + c.text.size();
    for (const char ch : c.text) {
      if (ch == '"' || ch == '\\') ++length;
      if (static_cast<unsigned char>(ch) < 0x20) length += 5;
    }
  }
  util::Json array = util::Json::array();
  for (auto& c : commands) {
    util::Json obj = util::Json::object();
    switch (c.kind) {
      case Command::Kind::Key:
        obj["key"] = std::move(c.text);
        break;
      case Command::Kind::Delay:
        obj["delay_ms"] = c.delay_ms;
        break;
      case Command::Kind::Text:
        obj["text"] = std::move(c.text);
        break;
      case Command::Kind::Commit:
        obj["commit"] = true;
        break;
    }
    array.push_back(std::move(obj));
  }
  std::string out;
  out.reserve(length);
  util::dump_compact_to(out, array);
  return out;
}

}  // namespace translate
