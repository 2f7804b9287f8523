/*
 * Composes the SessionStart texts from strings the core supplies: the perched and no-perch briefs,
 * the notices for a refused or unattempted registration, and the notice of a later accepted one.
 * The *_text and assemble functions only join and tag their inputs. The HookEnv-taking functions
 * fetch core strings through core_string and run the core for the psyche download, then pass the
 * results to those functions.
 */
#include "hook/context/briefs.h"

#include "hook/base/adapter_option.h"
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "util/text.h"

namespace hook {

namespace {

// Replaces non-overlapping matches, scanning left to right. For example, "{id}-{id}" with id "a"
// becomes "a-a".
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

constexpr std::string_view NO_DIAGNOSTIC =
    "No diagnostic was captured from the failed registration, so the reason is NOT known here — "
    "treat the cause as unmeasured rather than assuming one.";

}  // namespace

std::string assemble_perch(std::string_view id, std::string_view identity,
                           std::string_view messaging, std::string_view endpoint_list) {
  // Identity, messaging and endpoint list are separated by blank lines. An empty section still
  // keeps its separators.
  std::string out = "<zaru-active-perch id=\"";
  out += id;
  out += "\">\n";
  out += replace_all(identity, "{id}", id);
  out += "\n\n";
  out += messaging;
  out += "\n\n";
  out += endpoint_list;
  out += "\n</zaru-active-perch>";
  return out;
}

std::string assemble_noperch(std::string_view messaging, std::string_view endpoint_list) {
  std::string out = "<zaru-reach>\n";
  out += messaging;
  out += "\n\n";
  out += endpoint_list;
  out += "\n</zaru-reach>";
  return out;
}

std::string append_resume(std::string_view brief, std::string_view download) {
  std::string out(brief);
  // An empty download leaves the brief as it is, with no trailing line feed added.
  if (download.empty()) return out;
  out += '\n';
  out += download;
  return out;
}

bool has_peers(std::string_view roster) {
  int lines = 0;
  std::size_t start = 0;
  while (start < roster.size()) {
    auto end = roster.find('\n', start);
    if (end == std::string_view::npos) end = roster.size();
    // Counts only non-blank lines and stops at the second one. "hdr\n\n  \nrow" gives true, while
    // "hdr\n\n" gives false.
    if (!util::is_blank(roster.substr(start, end - start)) && ++lines > 1) return true;
    start = end + 1;
  }
  return false;
}

namespace {

std::string refused_open(std::string_view verb, const std::optional<std::string>& endpoint) {
  std::string out = "<zaru_perch_refused verb=\"";
  out += verb;
  out += '"';
  // An endpoint that is absent or empty leaves the endpoint attribute out entirely.
  if (endpoint && !endpoint->empty()) out += " endpoint=\"" + *endpoint + '"';
  out += ">\nThis session has NO PERCH. ";
  return out;
}

std::string refused_close(std::string out, std::string_view noperch) {
  out += "\n</zaru_perch_refused>";
  // Without a no-perch brief the notice ends at its closing tag. Otherwise the brief follows on
  // the next line.
  if (noperch.empty()) return out;
  out += '\n';
  out += noperch;
  return out;
}

}  // namespace

std::string perch_refused_text(std::string_view verb, const std::optional<std::string>& endpoint,
                               const std::optional<std::string>& refusal,
                               std::string_view noperch) {
  std::string out = refused_open(verb, endpoint);
  if (refusal && is_not_found(*refusal)) {
    // Nothing refused: kiv never ran, and the notice must not send anyone after its verdict.
    out += "It could not be registered with kiv: ";
    out += util::trim(*refusal);
    out +=
        ". Nothing here claims a perch, and you are NOT reachable until kiv can be run and a "
        "registration succeeds.";
    return refused_close(std::move(out), noperch);
  }
  out +=
      "Registering it with kiv was REFUSED, so nothing here claims one and you are NOT "
      "reachable: messages sent to you spool until a registration succeeds.\n";
  // A refusal that is present but blank gets the same no-diagnostic text as an absent refusal.
  if (refusal && !util::is_blank(*refusal)) {
    out += "The daemon's refusal, verbatim:\n";
    out += util::trim(*refusal);
  } else {
    out += NO_DIAGNOSTIC;
  }
  return refused_close(std::move(out), noperch);
}

std::string perch_unattempted_text(std::string_view verb,
                                   const std::optional<std::string>& endpoint,
                                   std::string_view reason, std::string_view noperch) {
  std::string out = refused_open(verb, endpoint);
  out += "No registration with kiv was attempted: ";
  out += reason;
  out += ". Nothing here claims a perch, and you are NOT reachable until a registration succeeds.";
  return refused_close(std::move(out), noperch);
}

std::string perched_brief(HookEnv& env, std::string_view id, bool hosted) {
  // Messaging is the perch text, then live-ops, then (only for a hosted session) work-discipline.
  // These are joined by blank lines, and any part the core returns empty is skipped.
  std::string messaging = core_string(env, "briefs.messaging-perch");
  const std::string ops = core_string(env, "briefs.live-ops");
  if (!ops.empty()) messaging += "\n\n" + ops;
  if (hosted) {
    const std::string discipline = core_string(env, "briefs.work-discipline");
    if (!discipline.empty()) messaging += "\n\n" + discipline;
  }
  const std::string identity = core_string(env, "briefs.identity");
  const std::string list = core_string(env, "briefs.endpoint-list");
  return assemble_perch(id, identity, messaging, list);
}

std::string no_perch_brief(HookEnv& env) {
  const std::string messaging = core_string(env, "briefs.messaging-no-perch");
  const std::string list = core_string(env, "briefs.endpoint-list");
  // A block with nothing in it (a core that gave no texts) tells the agent nothing.
  if (util::is_blank(messaging) && util::is_blank(list)) return {};
  return assemble_noperch(messaging, list);
}

std::string psyche_download(HookEnv& env, std::string_view id, std::string_view sid) {
  if (id.empty()) return {};
  // An empty session id becomes a default-constructed Opt rather than an Opt holding an empty
  // string.
  const core::Opt session = sid.empty() ? core::Opt() : core::Opt(sid);
  // When out_if_started yields no value, the download is empty, so append_resume adds nothing.
  return out_if_started(env.run_core({.args = core::psyche_download(id, session)})).value_or("");
}

std::string perch_refused_notice(HookEnv& env, std::string_view verb,
                                 const std::optional<std::string>& endpoint,
                                 const std::optional<std::string>& refusal) {
  // The no-perch brief is fetched here, so the reach texts follow the refusal notice whenever the
  // core supplies them.
  return perch_refused_text(verb, endpoint, refusal, no_perch_brief(env));
}

std::string perch_unattempted_notice(HookEnv& env, std::string_view verb,
                                     const std::optional<std::string>& endpoint,
                                     std::string_view reason) {
  return perch_unattempted_text(verb, endpoint, reason, no_perch_brief(env));
}

std::string perch_restored_text(std::string_view id, std::string_view perched) {
  std::string out = "<zaru_perch_restored endpoint=\"";
  out += id;
  out +=
      "\">\nThe registration refused when this session started has now been ACCEPTED: this "
      "session holds the perch of ";
  out += id;
  out +=
      " and IS reachable. The earlier NO PERCH notice no longer holds.\n</zaru_perch_restored>\n";
  out += perched;
  return out;
}

std::string perch_restored_notice(HookEnv& env, std::string_view id, std::string_view sid) {
  // Only a hosted session's rotation is retried.
  const std::string perched = perched_brief(env, id, /*hosted=*/true);
  // The restored notice comes first, then the hosted perched brief, then the psyche download when
  // there is one.
  return perch_restored_text(id, append_resume(perched, psyche_download(env, id, sid)));
}

}  // namespace hook
