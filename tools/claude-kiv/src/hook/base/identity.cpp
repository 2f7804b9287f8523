/*
 * Decides which kiv endpoint a Claude Code session belongs to. resolve_endpoint first tries
 * custody_fast_path, which keeps KIV_ENDPOINT_ID only when that endpoint's sid carrier record
 * equals this session id. Otherwise it asks the core's whoami with the inherited endpoint
 * variables removed, and it tags the id with the path that produced it. ambient_endpoint gates the
 * inherited variable on its own. It refuses the id when the working folder lies in that endpoint's
 * nested tree, or when KIV_HOST_PID names a live process other than the host anchor.
 */
#include "hook/base/identity.h"

#include <array>

#include "claude_code/inner_run.h"
#include "hook/base/anchor.h"
#include "hook/base/core_cli.h"
#include "hook/base/core_run.h"
#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "util/json.h"
#include "util/text.h"

namespace hook {

namespace {

// The size test lets strings of unequal length fail without lowering either one.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && util::ascii_lower(a) == util::ascii_lower(b);
}

}  // namespace

std::optional<std::string> endpoint_id_var(HookEnv& env) {
  auto v = env.var(std::string(claude_code::ENDPOINT_ID_VAR));
  // Treating an empty value as unset keeps callers from building record paths for an empty id.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

ResolvedEndpoint resolve_endpoint(HookEnv& env, std::string_view session_id) {
  if (auto id = custody_fast_path(env, session_id)) {
    return {std::move(*id), std::string(SOURCE_VERIFIED_ENV)};
  }
  return {whoami_fallback(env, session_id), std::string(SOURCE_CORE_FALLBACK)};
}

std::optional<std::string> custody_fast_path(HookEnv& env, std::string_view session_id) {
  // Without this, an empty session id would match a missing carrier, which reads as "".
  if (session_id.empty()) return std::nullopt;
  auto ep = endpoint_id_var(env);
  if (!ep) return std::nullopt;
  const auto carrier = env.read_state(sid_state_rel(*ep));
  // The carrier is the proof of custody: compared exactly, untrimmed.
  if (carrier.value_or("") != session_id) return std::nullopt;
  return ep;
}

std::string whoami_fallback(HookEnv& env, std::string_view session_id) {
  // An empty id means no endpoint, and the core is not run.
  if (session_id.empty()) return {};
  const auto inherited = env.var("QUOR_SESSION_ID");
  // The inherited value is only logged; the run below sets QUOR_SESSION_ID to this payload's
  // session anyway.
  if (inherited && !inherited->empty() && *inherited != session_id) {
    log_hook(env, "ambient $QUOR_SESSION_ID (" + *inherited +
                      ") refused — identity resolves from this payload's session (" +
                      std::string(session_id) +
                      "); a descendant session must not answer as its ancestor");
  }
  // out_if_started keeps the output even on a nonzero exit, so a failing core may still yield an
  // id; a core that never started yields "" and so an empty id.
  const auto answer = out_if_started(
      env.run_core({.args = core::whoami(),
                    .env_set = {{"QUOR_SESSION_ID", std::string(session_id)}},
                    .env_remove = {std::string(claude_code::ENDPOINT_ID_VAR), "KIV_AGENT_ID"}}));
  return whoami_id(answer.value_or(""));
}

std::string whoami_id(std::string_view answer) {
  // A top-level id wins over self.id; an unparsable answer or one with neither yields empty.
  const auto doc = util::parse_json(util::trim(answer));
  if (!doc) return {};
  if (const auto* id = util::json_string_member(*doc, "id")) return *id;
  if (const util::Json* self = util::json_member(*doc, "self")) {
    if (const auto* id = util::json_string_member(*self, "id")) return *id;
  }
  return {};
}

std::optional<std::string> nested_perch_owner(std::string_view cwd) {
  // A sliding window of the last three non-empty segments.
  std::array<std::string_view, 3> window;
  std::size_t seen = 0;
  std::size_t start = 0;
  // The <= bound lets the last segment, with no trailing separator, be read. Example:
  // "/x/ZIZUDED/ab/nested/y" slides to (ZIZUDED, ab, nested) and returns "ab". Both slash kinds
  // separate, and doubled separators give skipped empty segments.
  while (start <= cwd.size()) {
    auto end = cwd.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = cwd.size();
    const std::string_view segment = cwd.substr(start, end - start);
    start = end + 1;
    if (segment.empty()) continue;
    window[0] = window[1];
    window[1] = window[2];
    window[2] = segment;
    // The first match returns, so the outermost run in the path decides the owner.
    if (++seen >= 3 && ascii_iequal(window[0], "zizuded") && ascii_iequal(window[2], "nested")) {
      return std::string(window[1]);
    }
  }
  return std::nullopt;
}

bool in_own_nested_tree(std::string_view cwd, std::string_view id) {
  const auto owner = nested_perch_owner(cwd);
  return owner && ascii_iequal(*owner, id);
}

std::optional<std::string> ambient_endpoint(HookEnv& env, std::string_view cwd) {
  auto ep = endpoint_id_var(env);
  if (!ep) return std::nullopt;
  // The folder test runs first and needs no process lookups.
  if (in_own_nested_tree(cwd, *ep)) {
    log_hook(
        env,
        "ambient $KIV_ENDPOINT_ID (" + *ep + ") refused — this session's cwd sits inside " + *ep +
            "'s own zizuded/<id>/nested/ tree, so it is an INNER session of that endpoint, not "
            "the endpoint; no state written");
    return std::nullopt;
  }
  const auto host = env.var("KIV_HOST_PID");
  const bool host_alive = host && env.pid_alive(*host);
  const auto anchor_text = env.host_anchor();
  const auto host_pid = env.host_pid();
  const auto anchor = resolve_anchor(anchor_text, host_pid);
  if (host_pid_is_foreign(host, anchor, host_alive)) {
    log_hook(env,
             "ambient $KIV_ENDPOINT_ID (" + *ep +
                 ") refused — its $KIV_HOST_PID names another LIVE claude process, so this session "
                 "inherited it; no state written");
    return std::nullopt;
  }
  return ep;
}

bool host_pid_is_foreign(const std::optional<std::string>& host,
                         const std::optional<std::string>& anchor, bool host_alive) {
  // A missing or empty piece means foreignness cannot be shown, so the id is kept. Example: host
  // "100", anchor "200" and host alive gives foreign; the same with a dead host does not.
  if (!host || host->empty() || !anchor || anchor->empty()) return false;
  return *host != *anchor && host_alive;
}

// Any non-empty agent type counts; its content is not inspected.
bool is_subagent(std::string_view agent_type) { return !agent_type.empty(); }

}  // namespace hook
