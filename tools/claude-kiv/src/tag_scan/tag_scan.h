// The EVENT frame grammar: the frame tags, the attribute scan and its escapes, the tags a
// sender's text may not open, and the reading of one envelope into its opening tag and body. The
// hook's renderer and translate both read frames through it. Values stay in wire form (escaped)
// until a reader decodes them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tag_scan/block_names.h"

namespace tag_scan {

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
// True when the text right after a "<" names a tag that only this system or Claude Code may
// write: "zaru_", "kiv_", "EVENT" and "system-reminder", opening or closing, in any letter case.
bool opens_guarded_tag(std::string_view after_lt);
// Writes the "<" of every guarded tag in a sender's decoded text as "&lt;", so the text cannot
// close the block it rides in and open one that looks like ours or Claude Code's. Everything else
// is left alone.
std::string defang_tags(std::string_view text);
// Name grammar [a-z0-9_-]+.
bool is_attr_name(std::string_view text);
// "&" first, then "<", ">", double quote; every LF and CR becomes a space.
std::string attr_escape(std::string_view text);
// " name=\"value\"" for a value in wire form: its entities stay as they are, but a raw "<", ">",
// double quote or line break cannot reach the rendered tag, where it could close it or start a
// forged one (they become entities, line breaks a space).
std::string render_attr(std::string_view name, std::string_view value);

// One delivery envelope as translate receives it, read once. The head is everything before the
// first ">"; the frame closes at the first FRAME_CLOSE after it.
struct Envelope {
  std::string_view text;
  std::size_t head_end = std::string_view::npos;     // offset of the first ">"
  std::size_t body_end = std::string_view::npos;     // offset of the first FRAME_CLOSE after it
  std::size_t content_end = std::string_view::npos;  // offset of the last FRAME_CLOSE

  bool has_head() const { return head_end != std::string_view::npos; }
  bool closed() const { return body_end != std::string_view::npos; }
  // The text before the first ">" (the whole text when there is none).
  std::string_view head() const { return text.substr(0, head_end); }
  // The first frame's wire-form body; empty unless closed.
  std::string_view body() const;
  // The wire-form value of ` name="` in the head; absent without a head.
  std::optional<std::string> attr(std::string_view name) const;
  // True when the text opens a frame with attributes, by translate's rule (`envelope_opens_frame`).
  bool opens_with_attrs() const;
};

Envelope parse_envelope(std::string_view text);

}  // namespace tag_scan
