// A test world for the park's redrive, through the real program against the stand-in core: the
// endpoint tavo in a temporary home, messages parked for it, one session's hooks run as Claude
// Code runs them, and the redrives the core was asked for counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.h"
#include "util/json.h"

namespace testing_support {

// The self-send a park redrive asks of the core.
extern const std::vector<std::string> PARK_REDRIVE_ARGV;

struct ParkWorld {
  ProcessHarness h;
  std::string session_id;
  std::string park;
  std::uint64_t parked = 0;
  // The environment every hook runs with (CLAUDE_ENV_FILE is added to it).
  ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"}};

  explicit ParkWorld(std::string sid);

  // The path of the next park file, in the order the drain takes them.
  std::string next_park_path();
  // Parks one message from brenn.
  void park_one(const std::string& body = "hello");
  // Runs the hook for `event` with a payload of this session, `extra` merged in.
  RunResult hook(const std::string& event, util::Json extra = util::Json::object());
  // How many redrives the core was asked for since the last look (each with the redrive's text).
  std::size_t take_redrives();
  // The hook's trace log, empty when it is missing.
  std::string trace() const;
};

}  // namespace testing_support
