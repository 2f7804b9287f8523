/*
 * Builds a ParkWorld around its harness. The park folder is tavo's under the harness home, park
 * files get a fixed time and a rising counter, and hooks run with a session payload plus
 * CLAUDE_ENV_FILE. Redrives are counted among the core calls taken since the last look.
 */
#include "support/park_world.h"

#include <gtest/gtest.h>

#include <utility>

#include "hook/legs/park_redrive.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"

namespace testing_support {

const std::vector<std::string> PARK_REDRIVE_ARGV = {"send", "--from", "tavo", "tavo",
                                                    "--force-native"};

// `park` may use `h` here because `h` is declared first and so is constructed first.
ParkWorld::ParkWorld(std::string sid)
    : session_id(std::move(sid)), park(msg_park::park_folder(h.home(), "tavo")) {}

std::string ParkWorld::next_park_path() {
  // The counter rises before naming, so the first file is number 1.
  return park + "/" + msg_park::park_file_name(1700000000000, ++parked);
}

void ParkWorld::park_one(const std::string& body) {
  put_file(next_park_path(), "<EVENT type=\"msg\" from=\"brenn\">" + body + "</EVENT>");
}

RunResult ParkWorld::hook(const std::string& event, util::Json extra) {
  util::Json p = {{"session_id", session_id},
                  {"transcript_path", ""},
                  {"cwd", h.root()},
                  {"hook_event_name", event}};
  // Keys of `extra` overwrite the base payload's.
  for (auto& [k, v] : extra.items()) p[k] = v;
  auto with = env;
  with.emplace_back("CLAUDE_ENV_FILE", h.root() + "/env.sh");
  return h.run({"hook", event}, util::dump_compact(p), with);
}

std::size_t ParkWorld::take_redrives() {
  std::size_t n = 0;
  // Every core call is consumed, but only the redrive self-send is counted, and each one must
  // carry the redrive text.
  for (const auto& [argv, in] : h.take_kiv_calls()) {
    if (argv == PARK_REDRIVE_ARGV) {
      EXPECT_EQ(in, hook::PARK_REDRIVE_TEXT);
      ++n;
    }
  }
  return n;
}

std::string ParkWorld::trace() const {
  return platform::read_file(h.state_path("hook-trace.log")).value_or("");
}

}  // namespace testing_support
