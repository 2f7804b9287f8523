/*
 * Sets the three startup approvals for one project in Claude Code's JSON trust store text and
 * leaves every other member as it is. approved tests whether all three are already true, so that
 * an unchanged store comes back as nothing to write.
 */
#include "launch/trust.h"

#include "util/json.h"
#include "util/text.h"

namespace launch {

namespace {

bool approved(const util::Json& store, const std::string& key) {
  const auto projects = store.find("projects");
  if (projects == store.end() || !projects->is_object()) return false;
  const auto entry = projects->find(key);
  if (entry == projects->end() || !entry->is_object()) return false;
  // Each TRUST_KEYS flag must equal true; a missing flag or any other value counts as not
  // approved.
  for (const auto name : TRUST_KEYS) {
    const auto flag = entry->find(std::string(name));
    if (flag == entry->end() || *flag != true) return false;
  }
  return true;
}

}  // namespace

util::Result<std::optional<std::string>> seed_startup_approvals(std::string_view text,
                                                                std::string_view key) {
  const std::string_view trimmed = util::trim(text);
  util::Json store = util::Json::object();
  // Blank text starts from an empty object; other text must parse, and its parse error is returned
  // in the message.
  if (!trimmed.empty()) {
    std::string error;
    auto parsed = util::parse_json_explained(trimmed, error);
    if (!parsed) return util::Error{".claude.json is not valid JSON: " + error};
    store = std::move(*parsed);
  }
  if (!store.is_object()) return util::Error{".claude.json is not a JSON object"};
  const std::string k(key);
  // An empty optional tells the caller there is nothing to write.
  if (approved(store, k)) return std::optional<std::string>();
  util::Json& projects = store["projects"];
  // A "projects" or entry value that is not an object is replaced whole, so its old value is lost.
  if (!projects.is_object()) projects = util::Json::object();
  util::Json& entry = projects[k];
  if (!entry.is_object()) entry = util::Json::object();
  for (const auto name : TRUST_KEYS) entry[std::string(name)] = true;
  return std::optional<std::string>(util::dump_pretty(store));
}

}  // namespace launch
