// The agent writes its transcript while PreToolUse hooks of its endpoint scan it at once, each
// reporting the new text to a core that takes a while, and about half the hooks are killed (-9)
// at a random moment. The last line is often still half written when a round starts. Afterwards
// every text the agent wrote reached the core at least once: a kill may repeat a text, never
// lose one.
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

#include "hook/base/core_cli.h"
#include "hook/legs/transcript_scan.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace stress_transcript_stress_test {

constexpr auto BUDGET = std::chrono::seconds(20);
constexpr int HOOKS = 4, TEXTS = 5;
const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";

TEST(TranscriptStress, EveryTextReachesTheCoreThoughHooksAreKilled) {
  testing_support::ProcessHarness h;
  h.put_state("state/session/tavo.sid", SID);
  const std::string transcript = h.path("p/t.jsonl");
  platform::create_dirs(h.path("p"));
  platform::write_file_atomic(transcript, "");
  h.put_state("state/digest/tavo.pos", hook::digest_cursor_record(0, transcript));
  const hook::Args span = hook::core::state_mark_payload("busy", "tavo", SID, /*mid=*/true);
  // The core takes its time over each span: the window in which a kill used to lose the text.
  h.script({{{"tool", "kiv"}, {"args", span}, {"sleep_ms", 40}}});
  const util::Json payload = {
      {"session_id", SID}, {"transcript_path", transcript}, {"tool_name", "Bash"}};
  const auto hook_spec =
      h.spec({"hook", "PreToolUse"}, util::dump_compact(payload), {{"KIV_ENDPOINT_ID", "tavo"}});

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::string> written;
  std::string unfinished;  // the rest of a line left half written
  int rounds = 0, killed = 0, span_ms = 1;
  const auto until = std::chrono::steady_clock::now() + BUDGET;
  // The budget bounds the stress, not the claim: on a loaded machine the first round (which
  // kills nothing, it measures the span) can take the whole budget, so the rounds go on until
  // some hook has been killed (within a few more budgets).
  const auto last = until + 4 * BUDGET;
  for (auto now = std::chrono::steady_clock::now(); now < until || (killed == 0 && now < last);
       now = std::chrono::steady_clock::now()) {
    std::string more = unfinished;
    for (int i = 0; i < TEXTS; ++i) {
      written.push_back("r" + std::to_string(rounds) + "t" + std::to_string(i));
      more += testing_support::assistant_text_line(written.back());
    }
    // The round's last line is cut: the scans of this round see it half written.
    const std::size_t cut = more.size() - 1 - random() % 30;
    unfinished = more.substr(cut);
    platform::append_file(transcript, more.substr(0, cut));

    std::vector<std::optional<int>> kills(HOOKS);
    for (auto& k : kills) {
      if (rounds > 0 && random() % 2 == 0) k = static_cast<int>(random() % span_ms);
    }
    std::vector<std::thread> threads;
    std::vector<int> took_ms(HOOKS);
    std::vector<char> was_killed(HOOKS);
    for (int j = 0; j < HOOKS; ++j) {
      threads.emplace_back([&, j] {
        const auto start = std::chrono::steady_clock::now();
        was_killed[j] = testing_support::run_maybe_killed(hook_spec, kills[j]).killed;
        took_ms[j] = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
      });
    }
    for (auto& t : threads) t.join();
    if (rounds == 0) span_ms = std::max(1, *std::max_element(took_ms.begin(), took_ms.end()));
    killed += static_cast<int>(std::count(was_killed.begin(), was_killed.end(), 1));
    ++rounds;
  }
  // The last line is finished, and one hook alone reads what is left.
  platform::append_file(transcript, unfinished);
  platform::run_process(hook_spec);

  std::map<std::string, int> reached;
  for (const auto& [argv, stdin_text] : h.take_kiv_calls()) {
    if (argv != span) continue;
    std::size_t start = 0;
    for (auto nl = stdin_text.find('\n'); start <= stdin_text.size();
         start = nl + 1, nl = stdin_text.find('\n', start)) {
      ++reached[stdin_text.substr(start, nl == std::string::npos ? nl : nl - start)];
      if (nl == std::string::npos) break;
    }
  }
  int lost = 0, repeated = 0;
  for (const auto& text : written) {
    if (reached[text] == 0) ++lost;
    if (reached[text] > 1) ++repeated;
    EXPECT_GE(reached[text], 1) << text;
  }
  EXPECT_GT(killed, 0);
  std::printf("transcript stress: %d rounds, %zu texts, %d kills, %d lost, %d reported again\n",
              rounds, written.size(), killed, lost, repeated);
}

}  // namespace stress_transcript_stress_test
#endif
