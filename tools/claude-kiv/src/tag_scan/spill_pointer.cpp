#include "tag_scan/spill_pointer.h"

#include "tag_scan/block_names.h"
#include "util/path.h"
#include "util/text.h"

namespace tag_scan {

namespace {

constexpr std::string_view SPILLED_TO_ATTR = " spilled_to=\"";

bool is_spill_file_name(std::string_view name) {
  return name.starts_with(SPILL_FILE_PREFIX) && name.ends_with(SPILL_FILE_EXT);
}

}  // namespace

std::string spill_pointer_open(std::size_t len, std::size_t cap, std::string_view path) {
  std::string out(OVERFLOW_BLOCK.open());
  out += " bytes=\"" + std::to_string(len) + "\" cap=\"" + std::to_string(cap) + "\"";
  out += SPILLED_TO_ATTR;
  out += path;
  out += "\">";
  return out;
}

std::optional<std::string> spill_pointer_path(std::string_view context) {
  constexpr std::string_view OPEN = OVERFLOW_BLOCK.open();
  const std::string_view text = util::trim(context);
  // The tag name is whole: the attributes follow it after a space.
  if (!text.starts_with(OPEN) || !text.substr(OPEN.size()).starts_with(' ')) return std::nullopt;
  // The opening tag is the pointer's first line and ends with the path's closing quote.
  const std::string_view tag = text.substr(0, text.find('\n'));
  const auto at = tag.find(SPILLED_TO_ATTR);
  if (at == std::string_view::npos || !tag.ends_with("\">")) return std::nullopt;
  const std::size_t from = at + SPILLED_TO_ATTR.size();
  if (from > tag.size() - 2) return std::nullopt;
  const std::string_view path = tag.substr(from, tag.size() - 2 - from);
  if (!is_spill_file_name(util::file_name_of(path))) return std::nullopt;
  return std::string(path);
}

}  // namespace tag_scan
