/*
 * Unwraps a typed user turn. clean_user_text first tries to collapse a local slash command's name
 * and args tags into one command line. Only when no name tag is found does it strip caveat spans,
 * then reminder blocks at the two ends. The helpers hand back views into their input, so only the
 * caveat-stripped copy and the returned strings own text.
 */
#include "digest/clean.h"

#include "util/text.h"

namespace digest {

namespace {

constexpr std::string_view REMINDER_OPEN = "<system-reminder>";
constexpr std::string_view REMINDER_CLOSE = "</system-reminder>";

}  // namespace

std::optional<std::string_view> text_between(std::string_view text, std::string_view open,
                                             std::string_view close) {
  const auto at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(at + open.size());
  // The close is sought only after the open; with an open but no close after it, the answer is
  // absent.
  const auto end = rest.find(close);
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

std::string strip_spans(std::string_view text, std::string_view open, std::string_view close) {
  std::string out;
  std::string_view rest = text;
  for (;;) {
    const auto at = rest.find(open);
    if (at == std::string_view::npos) break;
    // Each removed span runs from an open to the first close after it, so a second open inside is
    // not counted: "a<x>b<x>c</x>d" with open "<x>" and close "</x>" gives "ad".
    const auto end = rest.find(close, at);
    if (end == std::string_view::npos) break;
    out.append(rest.substr(0, at));
    rest.remove_prefix(end + close.size());
  }
  out.append(rest);
  return out;
}

std::string_view strip_boundary_reminders(std::string_view text) {
  std::string_view t = util::trim(text);
  while (t.starts_with(REMINDER_OPEN)) {
    const auto end = t.find(REMINDER_CLOSE);
    // A leading block with no close stops the peeling and stays in the text.
    if (end == std::string_view::npos) break;
    t = util::trim_start(t.substr(end + REMINDER_CLOSE.size()));
  }
  while (t.ends_with(REMINDER_CLOSE)) {
    // rfind takes the last open, so one trailing block goes each round: "hi
    // <system-reminder>a</system-reminder>" becomes "hi".
    const auto at = t.rfind(REMINDER_OPEN);
    if (at == std::string_view::npos) break;
    t = util::trim_end(t.substr(0, at));
  }
  return t;
}

std::optional<std::string> collapse_command_triple(std::string_view text) {
  const auto name = text_between(text, "<command-name>", "</command-name>");
  if (!name) return std::nullopt;
  const auto args = text_between(text, "<command-args>", "</command-args>");
  std::string line(util::trim(*name));
  line += ' ';
  // With no args tag the line is the name and a space, which the final trim drops; blank name and
  // args give an empty string.
  line += util::trim(args.value_or(""));
  return std::string(util::trim(line));
}

std::optional<std::string> clean_user_text(std::string_view text) {
  if (auto command = collapse_command_triple(text)) {
    // A command tag that comes out blank yields nothing rather than falling through to the
    // plain-text cleaning.
    if (command->empty()) return std::nullopt;
    return command;
  }
  const std::string kept = strip_spans(text, "<local-command-caveat>", "</local-command-caveat>");
  const std::string_view t = strip_boundary_reminders(kept);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace digest
