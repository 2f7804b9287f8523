/*
 * Builds the argument vectors for commands sent to the core, one function per command, and leaves
 * running them to the caller. Most vectors go through api, which puts "api --adapter claude-kiv"
 * first. seed, endpoint_info and the send, whoami, get-string, subnet, endpoint and version
 * vectors are built directly, without that adapter flag. Optional values go through add_opt, which
 * appends after the fixed arguments.
 */
#include "hook/base/core_cli.h"

namespace hook::core {

namespace {

// The adapter API prefix every registration and mark call starts with.
Args api(std::initializer_list<std::string_view> rest) {
  Args a{"api", "--adapter", "claude-kiv"};
  // The arguments in rest follow the prefix in the order given.
  for (auto s : rest) a.emplace_back(s);
  return a;
}

void add_opt(Args& a, std::string_view flag, Opt value) {
  // An absent value adds neither the flag nor a value, so the two are always added together.
  if (!value) return;
  a.emplace_back(flag);
  a.emplace_back(*value);
}

}  // namespace

Args state_mark(std::string_view state, std::string_view id, std::string_view sid) {
  return api({"state", state, id, "--session-id", sid});
}

Args state_mark_payload(std::string_view state, std::string_view id, std::string_view sid,
                        bool mid) {
  Args a = state_mark(state, id, sid);
  // No payload text goes into the vector, only the --payload-stdin flag. --mid follows only when
  // mid is true.
  a.emplace_back("--payload-stdin");
  if (mid) a.emplace_back("--mid");
  return a;
}

Args poll(std::string_view id, std::string_view sid) {
  return api({"poll", id, "--session-id", sid, "--include-deferred"});
}

Args io_events(std::string_view id, std::string_view sid) {
  // The fixed "--after 0" and "--json" are sent on every call.
  return api({"io-events", id, "--session-id", sid, "--after", "0", "--json"});
}

Args now_signal(std::string_view id, std::string_view sid, Opt user_input, Opt agent_output) {
  // This call passes the session under --session, where most calls here use --session-id.
  Args a = api({"now-signal", id, "--session", sid, "--spec-manifest"});
  add_opt(a, "--user-input", user_input);
  add_opt(a, "--agent-output", agent_output);
  return a;
}

Args hint(std::string_view sid) { return api({"hint", "--session", sid}); }

Args psyche_download(std::string_view id, Opt sid) {
  Args a = api({"psyche-download", id});
  add_opt(a, "--session-id", sid);
  return a;
}

Args session_end(std::string_view id, std::string_view sid) {
  return api({"session-end", id, "--session-id", sid});
}

Args boundary(std::string_view source, std::string_view id, std::string_view sid, Opt old_sid) {
  // The new session goes under --to-session-id. The old one, when known, follows under
  // --session-id; with old_sid absent, only the new id is sent.
  Args a = api({"boundary", source, id, "--to-session-id", sid});
  add_opt(a, "--session-id", old_sid);
  return a;
}

Args bind(std::string_view id, std::string_view sid, Opt old_sid) {
  // sid is passed through --set-session-id, and old_sid, if present, follows as --session-id.
  Args a = api({"bind", id, "--set-session-id", sid});
  add_opt(a, "--session-id", old_sid);
  return a;
}

Args seed(std::string_view pid, std::string_view sid) {
  // Starts with "api" but is built without api(), so it carries no --adapter flag.
  return {"api", "seed", "--pid", std::string(pid), "--session-id", std::string(sid)};
}

Args worker_start(std::string_view parent, std::string_view sid, std::string_view agent_id,
                  Opt agent_type) {
  Args a = api({"worker-start", parent, "--session-id", sid, "--agent-id", agent_id});
  add_opt(a, "--agent-type", agent_type);
  return a;
}

Args worker_stop(std::string_view wid, std::string_view sid) {
  return api({"worker-stop", wid, "--session-id", sid});
}

Args send_directive(std::string_view id, std::string_view json) {
  // The id appears twice: once after --from and once as a positional argument.
  return {"send",           "--from",          std::string(id), std::string(id),
          "--json-payload", std::string(json), "--force-native"};
}

Args send_message(std::string_view id) {
  return {"send", "--from", std::string(id), std::string(id), "--force-native"};
}

Args whoami() { return {"whoami", "--json"}; }
Args endpoint_info() { return {"api", "endpoint-info"}; }

Args get_string(std::string_view option, std::string_view key) {
  // The option and key are positional, option first, as option_from_core and core_string use them.
  return {"adapter", "get-string", std::string(option), std::string(key)};
}

Args subnet_status() { return {"subnet", "status"}; }
Args endpoint_list() { return {"endpoint", "list", "--show-all"}; }

Args role_overwrite(std::string_view file, Opt id) {
  // The file path comes right after --overwrite; --id is added only when given.
  Args a{"endpoint", "role", "--overwrite", std::string(file)};
  add_opt(a, "--id", id);
  return a;
}

Args description_set(std::string_view text, Opt id) {
  Args a{"endpoint", "description", "set", std::string(text)};
  add_opt(a, "--id", id);
  return a;
}

Args role_show(std::string_view id) { return {"endpoint", "role", "--id", std::string(id)}; }

Args description_show(std::string_view id) {
  return {"endpoint", "description", "show", "--id", std::string(id)};
}

Args version() { return {"--version"}; }

}  // namespace hook::core
