#include "translate/keystrokes.h"

#include "claude_code/claude_code.h"
#include "stub/stub.h"
#include "tag_scan/tag_scan.h"
#include "util/json.h"

namespace translate {

namespace {

using claude_code::KEY_STASH;
using claude_code::KEY_SUBMIT;

void append_visible(std::string& out, char c) {
  const auto u = static_cast<unsigned char>(c);
  if (c == '\n' || (u >= 0x20 && u != 0x7f)) {
    out += c;
    return;
  }
  // The control's picture (U+2400 + code, U+2421 for DEL): visible, and inert in a terminal.
  const unsigned pic = u == 0x7f ? 0x2421 : 0x2400 + u;
  out += static_cast<char>(0xe0 | (pic >> 12));
  out += static_cast<char>(0x80 | ((pic >> 6) & 0x3f));
  out += static_cast<char>(0x80 | (pic & 0x3f));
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

// A control's picture takes three bytes: how many more than the text `append_flat_visible` adds.
std::size_t flat_visible_growth(std::string_view s) {
  std::size_t growth = 0;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\r' && c != '\n') || u == 0x7f) growth += 2;
  }
  return growth;
}

// Adds the text with its line ends blanked and every other control as its picture.
void append_flat_visible(std::string& out, std::string_view s) {
  for (const char c : s) {
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      append_visible(out, c);
    }
  }
}

// Opening tag, body, closing tag on three lines (anything else on one), the envelope's own line
// ends blanked and every other control made visible, built in one pass into a string of its
// final size: a delivery can be hundreds of megabytes, and each pass of its own would hold
// another copy.
std::string typed_delivery(const tag_scan::Envelope& envelope) {
  const std::string_view s = envelope.text;
  std::string out;
  out.reserve(s.size() + 2 + flat_visible_growth(s));
  if (!envelope.closed()) {
    append_flat_visible(out, s);
    return out;
  }
  const std::size_t gt = envelope.head_end;
  const std::size_t close = envelope.content_end;
  append_flat_visible(out, s.substr(0, gt + 1));
  out += '\n';
  append_flat_visible(out, s.substr(gt + 1, close - gt - 1));
  out += '\n';
  append_flat_visible(out, s.substr(close));
  return out;
}

}  // namespace

Command key(std::string_view name) { return {Command::Kind::Key, std::string(name), 0}; }
Command delay(int ms) { return {Command::Kind::Delay, "", ms}; }
Command text(std::string_view typed) { return {Command::Kind::Text, visible_controls(typed), 0}; }

std::string visible_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) append_visible(out, c);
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
  std::string draft = "<zaru_role_edit>\n" + strip_cr(role) + "\n</zaru_role_edit>";
  if (desc) draft += "\n<zaru_desc_edit>\n" + strip_cr(*desc) + "\n</zaru_desc_edit>";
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
