/*
 * Chooses the adapter option for a hook run and fetches core strings under it, caching both in the
 * HookEnv. adapter_option tries the cache, then ZARU_ADAPTER_OPTION, then option_from_core.
 * option_from_core asks the core's endpoint-info for an adapter name, accepts it through
 * option_candidate, and keeps it only if the core returns a non-blank hook_cmd for it. core_string
 * resolves the option through adapter_option before each uncached lookup.
 */
#include "hook/base/adapter_option.h"

#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "util/json.h"
#include "util/text.h"

namespace hook {

std::optional<std::string> option_candidate(std::string_view endpoint_info) {
  const auto doc = util::parse_json(endpoint_info);
  // Invalid JSON, a non-object, a missing adapter key and a non-string value all give absent.
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto adapter = doc->find("adapter");
  if (adapter == doc->end() || !adapter->is_string()) return std::nullopt;
  const std::string candidate(util::trim(adapter->get<std::string>()));
  if (candidate == ADAPTER_NAME) return candidate;
  // A profile that ends in ":" is empty or malformed ("claude-kiv:", "claude-kiv:alt:").
  const bool profiled = candidate.size() > ADAPTER_NAME.size() + 1 &&
                        util::starts_with(candidate, ADAPTER_NAME) &&
                        candidate[ADAPTER_NAME.size()] == ':' && candidate.back() != ':';
  if (!profiled) return std::nullopt;
  return candidate;
}

std::string adapter_option(HookEnv& env) {
  if (auto cached = env.cached_option()) return std::move(*cached);
  const auto from_env = env.var("ZARU_ADAPTER_OPTION");
  // A blank variable counts as unset. A set value is trimmed and used without asking the core.
  std::string option = from_env && !util::is_blank(*from_env) ? std::string(util::trim(*from_env))
                                                              : option_from_core(env);
  env.cache_option(option);
  return option;
}

std::string option_from_core(HookEnv& env) {
  const auto info = out_if_started(env.run_core({.args = core::endpoint_info()}));
  const auto candidate = option_candidate(info.value_or(""));
  // Every failure here falls back to the bare name, which keeps adapter_option from ever returning
  // empty.
  if (!candidate) return std::string(ADAPTER_NAME);
  // An option the core serves no hook command for is not adopted.
  const auto hook_cmd =
      out_if_started(env.run_core({.args = core::get_string(*candidate, "hook_cmd")}));
  if (!hook_cmd || util::is_blank(*hook_cmd)) return std::string(ADAPTER_NAME);
  return *candidate;
}

std::string core_string(HookEnv& env, std::string_view key) {
  if (auto cached = env.cached_string(key)) return std::move(*cached);
  const std::string option = adapter_option(env);
  // When out_if_started gives nothing, the text is empty, and that empty text is cached like any
  // other answer.
  std::string text =
      out_if_started(env.run_core({.args = core::get_string(option, key)})).value_or("");
  env.cache_string(key, text);
  return text;
}

}  // namespace hook
