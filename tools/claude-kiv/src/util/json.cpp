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

// The DOM builder, keeping the reader's description of the first error.
struct ExplainingSax : nlohmann::detail::json_sax_dom_parser<Json> {
  explicit ExplainingSax(Json& result)
      : nlohmann::detail::json_sax_dom_parser<Json>(result, /*allow_exceptions=*/false) {}
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    if (message.empty()) message = ex.what();
    return nlohmann::detail::json_sax_dom_parser<Json>::parse_error(position, last_token, ex);
  }
  std::string message;
};

}  // namespace

std::optional<Json> parse_json_explained(std::string_view text, std::string& error) {
  Json result;
  ExplainingSax sax(result);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (ok && !sax.is_errored() && !result.is_discarded()) return result;
  error = sax.message.empty() ? "unreadable JSON" : sax.message;
  return std::nullopt;
}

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
