// Many translate processes park into one endpoint while many hooks drain it, and about half of
// each are killed (-9) at a random moment. Some writers run with their clock an hour behind, and
// some drains cannot delete what they delivered. Afterwards every message a translate answered
// with its stub reached exactly one context, none arrived twice or in part, and once the
// temporaries the killed writers left are a minute old the next drain leaves nothing but its
// lock and the naming record.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "support/park_faults.h"
#include "translate/event_lines.h"
#include "util/json.h"
#include "util/text.h"

namespace stress_park_stress_test {

using translate_test::event_line;
using translate_test::typed;

constexpr auto BUDGET = std::chrono::seconds(20);
constexpr int TRANSLATES = 6, EACH = 6, DRAINS = 4;
const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";

// What a context received: the answer itself, or the spill file its overflow pointer names.
std::string context_of(const std::string& out) {
  const auto at = out.find("spilled_to=\"");
  if (at == std::string::npos) return out;
  return platform::read_file(out.substr(at + 12, out.find('"', at + 12) - at - 12)).value_or("");
}

// The bodies of the message blocks of a context.
std::vector<std::string> delivered_bodies(const std::string& context) {
  std::vector<std::string> bodies;
  const std::string open = "<zaru_messages ", close = "\n</zaru_messages>";
  for (auto at = context.find(open); at != std::string::npos; at = context.find(open, at + 1)) {
    const auto start = context.find(">\n", at);
    const auto end = context.find(close, at);
    if (start == std::string::npos || end == std::string::npos) break;
    bodies.push_back(context.substr(start + 2, end - start - 2));
  }
  return bodies;
}

TEST(ParkStress, EveryMessageIsParkedOrDeliveredExactlyOnce) {
  testing_support::ProcessHarness h;
  const std::string sid_file = h.path(".kiv-claude/state/session/tavo.sid");
  platform::create_dirs(sid_file.substr(0, sid_file.rfind('/')));
  platform::write_file_atomic(sid_file, SID);
  h.script(util::Json::array());
  const std::string park = msg_park::park_folder(h.home(), "tavo");
  const testing_support::ProcessHarness::Env hook_env = {{"KIV_ENDPOINT_ID", "tavo"},
                                                         {"QUOR_SESSION_ID", SID}};
  const std::string prompt =
      util::dump_compact(util::Json{{"session_id", SID}, {"prompt", "<msg from=\"p0\"/>"}});
  // Half the writers park by way of a named temporary, as on Windows, on a slow disk, so that a
  // kill often leaves one.
  const auto named_way = testing_support::park_faults_env("notmpfile,slow");
  // A third of the writers park with their clock stepped back; every other drain finds the park
  // files it delivered undeletable (a scanner holding them, an immutable file).
  const auto clock_back = testing_support::park_faults_env("clockback");
  testing_support::ProcessHarness::Env stuck_env = hook_env;
  if (const auto f = testing_support::park_faults_env("nounlink")) {
    stuck_env.insert(stuck_env.end(), f->begin(), f->end());
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::map<std::string, std::string> bodies;  // id -> body
  std::map<std::string, int> answered_stub, typed_full, delivered, answered_by_killed;
  int rounds = 0, killed = 0, translate_span_ms = 1, hook_span_ms = 1;
  const auto until = std::chrono::steady_clock::now() + BUDGET;
  // The first round is never killed: however slow the machine, the kills get a round of their own.
  while (std::chrono::steady_clock::now() < until || rounds < 2) {
    struct Job {
      platform::ProcessSpec spec;
      std::optional<int> kill_ms;
      std::vector<std::string> ids;  // a translate's messages, in input order
      testing_support::KillableRun outcome;
    };
    std::vector<Job> jobs;
    for (int p = 0; p < TRANSLATES; ++p) {
      Job job;
      std::string input;
      const std::string from = "p" + std::to_string(p);
      for (int i = 0; i < EACH; ++i) {
        const std::string id = "r" + util::pad_number(rounds, 4) + from + "m" + std::to_string(i);
        // Some long bodies, so that kills land in the middle of writing them.
        const std::string body =
            id + " " + std::string(i % 3 == 0 ? 300000 : 50, static_cast<char>('a' + i)) + " " + id;
        bodies[id] = body;
        job.ids.push_back(id);
        input +=
            event_line("<EVENT type=\"msg\" from=\"" + from + "\">" + body + "</EVENT>") + "\n";
      }
      testing_support::ProcessHarness::Env env;
      if (named_way && p % 2 == 0) env = *named_way;
      if (clock_back && p % 3 == 1) env = *clock_back;
      job.spec = h.spec({"translate", "--id", "tavo"}, input, env);
      jobs.push_back(std::move(job));
    }
    for (int d = 0; d < DRAINS; ++d) {
      Job job;
      job.spec = h.spec({"hook", "UserPromptSubmit"}, prompt, d % 2 == 0 ? hook_env : stuck_env);
      jobs.push_back(std::move(job));
    }
    // The first round is left whole: how long its runs of each kind take (seconds, in the
    // sanitizer build on a loaded machine) is the span in which later kills of that kind fall.
    for (auto& job : jobs) {
      const int span = job.ids.empty() ? hook_span_ms : translate_span_ms;
      if (rounds > 0 && random() % 2 == 0) job.kill_ms = static_cast<int>(random() % span);
    }
    std::vector<std::thread> threads;
    std::vector<int> took_ms(jobs.size());
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      threads.emplace_back([&jobs, &took_ms, j] {
        const auto start = std::chrono::steady_clock::now();
        jobs[j].outcome = testing_support::run_maybe_killed(jobs[j].spec, jobs[j].kill_ms);
        took_ms[j] = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
      });
    }
    for (auto& t : threads) t.join();
    if (rounds == 0) {
      translate_span_ms = *std::max_element(took_ms.begin(), took_ms.begin() + TRANSLATES);
      hook_span_ms = *std::max_element(took_ms.begin() + TRANSLATES, took_ms.end());
    }

    for (const auto& job : jobs) {
      const testing_support::KillableRun& o = job.outcome;
      if (o.killed) {
        ++killed;
      } else {
        EXPECT_EQ(o.exit_code, 0) << o.err;
      }
      if (job.ids.empty()) {
        // Claude Code drops the answer of a hook that did not exit 0: what a killed hook drained
        // stays parked for the next drain, unless the kill came after its commit.
        for (const auto& body : delivered_bodies(context_of(o.out))) {
          const std::string id = body.substr(0, body.find(' '));
          ++(o.killed ? answered_by_killed : delivered)[id];
          EXPECT_EQ(bodies[id], body) << "a partial message";
        }
        continue;
      }
      // Each whole answer line belongs to the message of the same input line.
      std::size_t line = 0, start = 0;
      for (auto nl = o.out.find('\n'); nl != std::string::npos && line < job.ids.size();
           start = nl + 1, nl = o.out.find('\n', start), ++line) {
        const std::string answer = o.out.substr(start, nl - start);
        const std::string& id = job.ids[line];
        const std::string from = id.substr(5, id.find('m') - 5);
        if (answer == typed("<msg from=\"" + from + "\"/>")) {
          ++answered_stub[id];
        } else {
          ++typed_full[id];
        }
      }
    }
    ++rounds;
  }

  // Every writer is gone: what temporaries remain are theirs. Aged past a minute, the next drain
  // sweeps them and delivers what is still parked.
  int leftovers = 0;
  for (const auto& name : platform::list_dir(park)) {
    if (msg_park::is_park_temporary(name)) {
      ++leftovers;
      platform::set_modified_ms(park + "/" + name,
                                platform::now_ms() - 2 * msg_park::STALE_TEMPORARY_MS);
    }
  }
  const auto last = h.run({"hook", "UserPromptSubmit"}, prompt, hook_env);
  EXPECT_EQ(last.exit_code, 0);
  for (const auto& body : delivered_bodies(context_of(last.out))) {
    const std::string id = body.substr(0, body.find(' '));
    ++delivered[id];
    EXPECT_EQ(bodies[id], body) << "a partial message";
  }
  auto left = platform::list_dir(park);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{std::string(msg_park::DRAIN_LOCK_NAME),
                                            std::string(msg_park::NAMING_RECORD_NAME)}));

  int lost_after_commit = 0, answered = 0;
  for (const auto& [id, body] : bodies) {
    const int reached = delivered[id] + typed_full[id];
    EXPECT_LE(reached, 1) << id;
    if (!answered_stub[id] && !typed_full[id]) continue;  // its writer died before answering
    ++answered;
    // Killed between its commit and its exit, a hook has answered in full and removed the park
    // files, and still Claude Code would drop that answer: the one window no drain can close.
    if (reached == 0 && answered_by_killed[id] > 0) {
      ++lost_after_commit;
      continue;
    }
    EXPECT_EQ(reached, 1) << id;
  }
  EXPECT_GT(killed, 0);
  std::printf(
      "park stress: %d rounds, %zu messages (%d answered), %d kills, %d messages "
      "answered only by a hook killed after its commit, %d temporaries left by killed writers\n",
      rounds, bodies.size(), answered, killed, lost_after_commit, leftovers);
}

}  // namespace stress_park_stress_test
#endif
