#include "util/json.h"

#include "util/text.h"

namespace util {

namespace {

std::optional<Json> parse_impl(std::string_view text, bool strict) {
  const std::string clean = to_valid_utf8(text);
  Json result;
  nlohmann::detail::json_sax_dom_parser<Json> sax(result, /*allow_exceptions=*/false);
  const bool ok = Json::sax_parse(clean, &sax, nlohmann::detail::input_format_t::json, strict);
  if (!ok || sax.is_errored() || result.is_discarded()) return std::nullopt;
  return result;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) { return parse_impl(text, true); }

std::optional<Json> parse_first_json(std::string_view text) { return parse_impl(text, false); }

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool json_string_is(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == want;
}

}  // namespace util
