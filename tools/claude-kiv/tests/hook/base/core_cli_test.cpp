/*
 * Tests the builders that turn hook requests into argument vectors for the kiv core. Each vector
 * is joined with single blanks and compared with the exact command line, so any change to a flag
 * name, the flag order or which optional flags appear fails here.
 */
#include "hook/base/core_cli.h"

#include <gtest/gtest.h>

#include "util/text.h"

namespace hook_base_core_cli_test {

namespace core = hook::core;

// The core parses these vectors word by word: every flag and its order is the contract.
TEST(CoreCli, ArgumentVectors) {
  // Most commands put "--adapter claude-kiv" after "api"; seed, send, whoami, endpoint-info,
  // adapter, subnet, endpoint and --version do not. now-signal and hint use --session where the
  // others use --session-id. An optional argument given as nullopt drops its flag entirely, as
  // with psyche_download without a session or boundary without a source session.
  // state_mark_payload always adds --payload-stdin, and adds --mid only when its last argument is
  // true.
  const std::vector<std::pair<hook::Args, std::string>> rows = {
      {core::state_mark("idle", "tavo", "s1"),
       "api --adapter claude-kiv state idle tavo --session-id s1"},
      {core::state_mark_payload("busy", "tavo", "s1", true),
       "api --adapter claude-kiv state busy tavo --session-id s1 --payload-stdin --mid"},
      {core::state_mark_payload("idle", "tavo", "s1"),
       "api --adapter claude-kiv state idle tavo --session-id s1 --payload-stdin"},
      {core::poll("tavo", "s1"),
       "api --adapter claude-kiv poll tavo --session-id s1 --include-deferred"},
      {core::io_events("tavo", "s1"),
       "api --adapter claude-kiv io-events tavo --session-id s1 --after 0 --json"},
      {core::now_signal("tavo", "s1", "hi", std::nullopt),
       "api --adapter claude-kiv now-signal tavo --session s1 --spec-manifest --user-input hi"},
      {core::now_signal("tavo", "s1", std::nullopt, "done"),
       "api --adapter claude-kiv now-signal tavo --session s1 --spec-manifest --agent-output done"},
      {core::hint("s1"), "api --adapter claude-kiv hint --session s1"},
      {core::psyche_download("tavo", std::nullopt),
       "api --adapter claude-kiv psyche-download tavo"},
      {core::psyche_download("tavo", "s1"),
       "api --adapter claude-kiv psyche-download tavo --session-id s1"},
      {core::session_end("tavo", "s1"),
       "api --adapter claude-kiv session-end tavo --session-id s1"},
      {core::boundary("clear", "tavo", "s2", "s1"),
       "api --adapter claude-kiv boundary clear tavo --to-session-id s2 --session-id s1"},
      {core::boundary("compact", "tavo", "s2", std::nullopt),
       "api --adapter claude-kiv boundary compact tavo --to-session-id s2"},
      {core::bind("tavo", "s2", "s1"),
       "api --adapter claude-kiv bind tavo --set-session-id s2 --session-id s1"},
      {core::seed("4242", "s1"), "api seed --pid 4242 --session-id s1"},
      {core::worker_start("tavo", "s1", "a7", "Explore"),
       "api --adapter claude-kiv worker-start tavo --session-id s1 --agent-id a7 --agent-type "
       "Explore"},
      {core::worker_stop("w1", "s1"), "api --adapter claude-kiv worker-stop w1 --session-id s1"},
      {core::send_directive("tavo", "{}"),
       "send --from tavo tavo --json-payload {} --force-native"},
      {core::send_message("tavo"), "send --from tavo tavo --force-native"},
      {core::whoami(), "whoami --json"},
      {core::endpoint_info(), "api endpoint-info"},
      {core::get_string("zaru", "k"), "adapter get-string zaru k"},
      {core::subnet_status(), "subnet status"},
      {core::endpoint_list(), "endpoint list --show-all"},
      {core::role_overwrite("/f.md", "tavo"), "endpoint role --overwrite /f.md --id tavo"},
      {core::description_set("d", std::nullopt), "endpoint description set d"},
      {core::role_show("tavo"), "endpoint role --id tavo"},
      {core::description_show("tavo"), "endpoint description show --id tavo"},
      {core::version(), "--version"},
  };
  // A blank join would make one two-word argument look like two, which is why the element itself
  // is checked after the loop.
  for (const auto& [args, want] : rows) EXPECT_EQ(util::join(args, " "), want);
  // A text with blanks stays one argument.
  EXPECT_EQ(core::now_signal("t", "s", "two words", std::nullopt).back(), "two words");
}

}  // namespace hook_base_core_cli_test
