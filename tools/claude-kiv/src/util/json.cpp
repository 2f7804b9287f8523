/*
 * Reads and writes JSON through nlohmann with a nesting limit. parse_json and parse_first_json
 * first replace invalid UTF-8 and lone surrogate escapes, parse with a depth-limited DOM builder,
 * and only on failure retry once with out-of-range numbers clamped. parse_json_explained mends
 * only surrogates and hands back the reader's own error text. The member helpers answer null or
 * empty instead of throwing, and every writer replaces invalid UTF-8.
 */
#include "util/json.h"

#include <cmath>
#include <cstdlib>

#include "util/json_scan.h"
#include "util/text.h"

// Pairs with the extern declaration in the header, so this is the one place the value type's
// members are compiled.
template class nlohmann::basic_json<>;

namespace util {

namespace {

using DomSax = nlohmann::detail::json_sax_dom_parser<Json>;

// The DOM builder that refuses to open a level past MAX_JSON_DEPTH: the reader stops there,
// before the deep text has cost more than its first levels.
template <class Base>
struct DepthLimited : Base {
  using Base::Base;
  // enter() runs first, so a level past the limit is refused before anything is built; false makes
  // sax_parse stop.
  bool start_object(std::size_t elements) { return enter() && Base::start_object(elements); }
  bool start_array(std::size_t elements) { return enter() && Base::start_array(elements); }
  bool end_object() {
    --depth;
    return Base::end_object();
  }
  bool end_array() {
    --depth;
    return Base::end_array();
  }
  bool enter() {
    // Kept as a flag so callers can tell a depth refusal from a syntax error: the 513th open level
    // gives depth 513 > 512.
    too_deep = ++depth > MAX_JSON_DEPTH;
    return !too_deep;
  }
  std::size_t depth = 0;
  bool too_deep = false;
};

std::optional<Json> parse_clean(const std::string& clean, bool strict) {
  Json result;
  DepthLimited<DomSax> sax(result, /*allow_exceptions=*/false);
  const bool ok = Json::sax_parse(clean, &sax, nlohmann::detail::input_format_t::json, strict);
  if (!ok || sax.too_deep || sax.is_errored() || result.is_discarded()) return std::nullopt;
  return result;
}

// The text with every number outside double's range (such as 1e400, valid JSON) replaced by
// the largest double of its sign; absent when it holds none. The parser refuses such numbers,
// and a field nobody reads must not cost the whole text.
std::optional<std::string> clamp_huge_numbers(const std::string& text) {
  std::string out;
  bool changed = false;
  bool in_string = false;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped byte, so `\"` does not end the string.
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    std::size_t end = i;
    // For "1e400" the run covers five bytes; strtod gives infinity, so it becomes
    // 1.7976931348623157e308, and "-1e400" its negative.
    while (end < text.size() &&
           std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) {
      ++end;
    }
    const std::string number = text.substr(i, end - i);
    if (std::isinf(std::strtod(number.c_str(), nullptr))) {
      out.append(text, copied, i - copied);
      out += c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
      copied = end;
      changed = true;
    }
    // The loop's increment then lands on the first byte after the number.
    i = end - 1;
  }
  // Absent tells parse_impl that a second parse would fail the same way.
  if (!changed) return std::nullopt;
  out.append(text, copied, std::string::npos);
  return out;
}

// The reader refuses a lone surrogate escape: each becomes "\ufffd", the same length, in place.
void mend_lone_surrogates(std::string& text) {
  // The replacement is also six bytes, so positions after it do not move and the search resumes
  // right past it.
  for (std::size_t at = find_lone_surrogate(text, 0); at != std::string::npos;
       at = find_lone_surrogate(text, at + 6)) {
    text.replace(at, 6, "\\ufffd");
  }
}

std::optional<Json> parse_impl(std::string_view text, bool strict) {
  std::string clean = to_valid_utf8(text);
  mend_lone_surrogates(clean);
  // Clamping costs a copy of the text, so it happens only after a plain parse fails.
  if (auto result = parse_clean(clean, strict)) return result;
  const auto clamped = clamp_huge_numbers(clean);
  if (!clamped) return std::nullopt;
  return parse_clean(*clamped, strict);
}

// The DOM builder, keeping the reader's description of the first error.
struct ExplainingSax : DepthLimited<DomSax> {
  explicit ExplainingSax(Json& result) : DepthLimited<DomSax>(result, /*allow_exceptions=*/false) {}
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    // Only the first error is kept; later ones do not overwrite it.
    if (message.empty()) message = ex.what();
    return DomSax::parse_error(position, last_token, ex);
  }
  std::string message;
};

}  // namespace

std::optional<Json> parse_json_explained(std::string_view text, std::string& error) {
  std::string mended;
  // Copied only when a lone surrogate is present.
  if (find_lone_surrogate(text, 0) != std::string_view::npos) {
    mended = text;
    mend_lone_surrogates(mended);
    text = mended;
  }
  Json result;
  ExplainingSax sax(result);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::detail::input_format_t::json, true);
  if (ok && !sax.too_deep && !sax.is_errored() && !result.is_discarded()) return result;
  // A depth refusal gets its fixed sentence instead of whatever the reader reported.
  if (sax.too_deep) {
    error = JSON_TOO_DEEP;
  } else {
    error = sax.message.empty() ? "unreadable JSON" : sax.message;
  }
  return std::nullopt;
}

std::optional<Json> parse_json(std::string_view text) { return parse_impl(text, true); }

// Non-strict: the reader stops after the first value and ignores what follows.
std::optional<Json> parse_first_json(std::string_view text) { return parse_impl(text, false); }

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void dump_compact_to(std::string& out, const Json& value) {
  nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                            Json::error_handler_t::replace);
  // Writes straight into `out`, without a temporary string.
  writer.dump(value, /*pretty_print=*/false, /*ensure_ascii=*/false, /*indent_step=*/0);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

const Json* json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // The pointer lives only as long as `object` stays unchanged.
  return it == object.end() ? nullptr : &*it;
}

bool json_string_is(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == want;
}

const std::string* json_string_member(const Json& object, std::string_view key) {
  const Json* value = json_member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string_view json_string_or_empty(const Json& object, std::string_view key) {
  const std::string* value = json_string_member(object, key);
  // Empty both for a missing member and for an empty string; callers cannot tell these apart.
  return value != nullptr ? std::string_view(*value) : std::string_view();
}

}  // namespace util
