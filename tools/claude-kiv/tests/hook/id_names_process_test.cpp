// Endpoint ids that are not plain file names, through the real program: translate parks their
// deliveries and SessionStart proves custody, each under names of the id's own. Windows
// would open a device for "aux" or "con" and drop a final "."; and an id cut down or rewritten
// to its safe characters would share its records with another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hook/base/state_paths.h"
#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "translate/event_lines.h"
#include "util/json.h"

namespace hook_id_names_process_test {

using translate_test::event_line;

// A session of its own for each endpoint, so a shared proof shows.
std::string sid_of(std::size_t i) {
  return "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5" + std::to_string(i);
}

TEST(IdNamesProcess, EveryEndpointParksAndProvesCustodyUnderItsOwnName) {
  testing_support::ProcessHarness h;
  h.script(util::Json::array());
  // "a_b" and "a.b" may not share a park folder.
  const std::vector<std::string> ids = {"aux", "con", "com1", "LPT1.x", "tavo.", "a_b", "a.b"};
  const auto body_of = [](const std::string& id) { return "for " + id + " only"; };
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const auto parked =
        h.run({"translate", "--id", id},
              event_line("<EVENT type=\"msg\" from=\"kit\">" + body_of(id) + "</EVENT>") + "\n");
    EXPECT_EQ(parked.err, "");
    EXPECT_EQ(parked.out.find(body_of(id)), std::string::npos) << "typed in full: " << parked.out;
    const std::string park = msg_park::park_folder(h.home(), id);
    EXPECT_EQ(msg_park::park_files_in_order(platform::list_dir(park)).size(), 1u) << park;
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    SCOPED_TRACE(id);
    const testing_support::ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", id}};
    const auto started = h.run(
        {"hook", "SessionStart"},
        util::dump_compact(util::Json{{"session_id", sid_of(i)}, {"source", "startup"}}), env);
    EXPECT_EQ(started.exit_code, 0);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(h.state(hook::sid_state_rel(ids[i])), sid_of(i)) << ids[i];
  }
}

}  // namespace hook_id_names_process_test
