#include "hook/legs/transcript_tags.h"

#include "util/json.h"
#include "util/text.h"

namespace hook {

namespace {

void collect_texts(std::string_view line, std::vector<std::string>& out) {
  // Most transcript lines are not the agent's: a cheap filter before any parsing.
  if (line.find("assistant") == std::string_view::npos) return;
  const auto record = util::parse_json(line);
  if (!record || !util::json_string_is(util::json_member(*record, "type"), "assistant")) return;
  const util::Json* message = util::json_member(*record, "message");
  if (message == nullptr || !util::json_string_is(util::json_member(*message, "role"), "assistant"))
    return;
  const util::Json* content = util::json_member(*message, "content");
  if (content == nullptr || !content->is_array()) return;
  for (const auto& item : *content) {
    const util::Json* text = util::json_member(item, "text");
    if (util::json_string_is(util::json_member(item, "type"), "text") && text != nullptr &&
        text->is_string() && !text->get_ref<const std::string&>().empty()) {
      out.push_back(text->get<std::string>());
    }
  }
}

}  // namespace

std::optional<std::string> commune_payload(std::string_view text) {
  const std::string_view rest = util::trim_start(text);
  if (!util::starts_with(rest, COMMUNE_MARKER)) return std::nullopt;
  return std::string(util::trim_start(rest.substr(COMMUNE_MARKER.size())));
}

DispatchPlan plan_dispatch(const std::vector<std::string>& texts) {
  DispatchPlan plan;
  for (const auto& t : texts) {
    if (auto body = commune_payload(t)) plan.communes.push_back(std::move(*body));
  }
  return plan;
}

LinePrefix complete_line_prefix(std::string_view text) {
  const auto nl = text.rfind('\n');
  if (nl == std::string_view::npos) return {};
  return {text.substr(0, nl + 1), nl + 1};
}

std::vector<std::string> assistant_texts_from_jsonl(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = util::trim(text.substr(start, end - start));
    if (!line.empty()) collect_texts(line, out);
    start = end + 1;
  }
  return out;
}

}  // namespace hook
