#include "translate/keystrokes.h"

#include "claude_code/claude_code.h"
#include "stub/stub.h"
#include "tag_scan/tag_scan.h"
#include "util/json.h"

namespace translate {

namespace {

using claude_code::KEY_STASH;
using claude_code::KEY_SUBMIT;

// ctrl+s, 50 ms, the text, 70 ms, enter: the typed-and-submitted core of most sequences.
void append_submitted(Commands& out, std::string_view typed) {
  out.push_back(key(KEY_STASH));
  out.push_back(delay(50));
  out.push_back(text(typed));
  out.push_back(delay(70));
  out.push_back(key(KEY_SUBMIT));
}

Commands submitted_sequence(std::string_view typed) {
  Commands out;
  append_submitted(out, typed);
  out.push_back(delay(50));
  out.push_back(commit());
  return out;
}

}  // namespace

Command key(std::string_view name) { return {Command::Kind::Key, std::string(name), 0}; }
Command delay(int ms) { return {Command::Kind::Delay, "", ms}; }
Command text(std::string_view typed) { return {Command::Kind::Text, visible_controls(typed), 0}; }

std::string visible_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n' || (u >= 0x20 && u != 0x7f)) {
      out += c;
      continue;
    }
    // The control's picture (U+2400 + code, U+2421 for DEL): visible, and inert in a terminal.
    const unsigned pic = u == 0x7f ? 0x2421 : 0x2400 + u;
    out += static_cast<char>(0xe0 | (pic >> 12));
    out += static_cast<char>(0x80 | ((pic >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (pic & 0x3f));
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

std::string frame_envelope(const tag_scan::Envelope& envelope) {
  const std::string_view s = envelope.text;
  if (!envelope.closed()) return std::string(s);
  const std::size_t gt = envelope.head_end;
  const std::size_t close = envelope.content_end;
  std::string out;
  out.reserve(s.size() + 2);
  out.append(s.substr(0, gt + 1));
  out += '\n';
  out.append(s.substr(gt + 1, close - gt - 1));
  out += '\n';
  out.append(s.substr(close));
  return out;
}

Commands commands_for_clear() { return submitted_sequence(claude_code::CMD_CLEAR); }

Commands commands_for_delivery(const tag_scan::Envelope& envelope) {
  // Blanking the line ends moves no ">" and no closing tag: the envelope's offsets still hold.
  const std::string flat = neutralize_newlines(envelope.text);
  tag_scan::Envelope typed = envelope;
  typed.text = flat;
  return submitted_sequence(frame_envelope(typed));
}

Commands commands_for_stub(std::string_view stub) { return submitted_sequence(stub); }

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

std::string commands_json(const Commands& commands) {
  util::Json array = util::Json::array();
  for (const auto& c : commands) {
    util::Json obj = util::Json::object();
    switch (c.kind) {
      case Command::Kind::Key:
        obj["key"] = c.text;
        break;
      case Command::Kind::Delay:
        obj["delay_ms"] = c.delay_ms;
        break;
      case Command::Kind::Text:
        obj["text"] = c.text;
        break;
      case Command::Kind::Commit:
        obj["commit"] = true;
        break;
    }
    array.push_back(std::move(obj));
  }
  return util::dump_compact(array);
}

}  // namespace translate
