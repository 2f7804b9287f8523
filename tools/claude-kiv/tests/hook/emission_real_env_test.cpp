// The emitters against the real environment: spill files in a temporary home, the hook's real
// standard output, and the msg park kept when the spill could not be written.
#include <gtest/gtest.h>

#include "hook/context/emission.h"
#include "hook/context/spill.h"
#include "hook/real_env.h"
#include "platform/platform.h"
#include "support/temp_home.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_emission_real_env_test {

// A fixed, UUID-shaped session id, so spills of other sessions can be told apart by their stem.
const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";

class EmissionRealEnv : public testing_support::TempHomeTest {
 protected:
  // Runs one emission and answers what reached standard output.
  template <class F>
  std::string captured(F emit) {
    ::testing::internal::CaptureStdout();
    // Capture starts before emit runs, and GetCapturedStdout ends it, returning everything printed
    // in between.
    emit();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(EmissionRealEnv, OverCapTextSpillsWholeAndNamesEarlierSpillsOldestFirst) {
  // Shown to the agent in the system's own style.
  const std::string s(1, platform::path_separator());
  const std::string dir = home_ + s + ".claude";
  platform::create_dirs(dir);
  // Gives a clock in milliseconds the given number of days back, so these files fall inside the
  // one-week window and are kept.
  const auto days_ago = [](std::uint64_t days) {
    return std::to_string(platform::now_ms() - days * 24 * 3600 * 1000);
  };
  const std::string older = dir + s + "zaru-drain-" + SID + "-" + days_ago(2) + "-11.txt";
  const std::string newer = dir + s + "zaru-drain-" + SID + "-" + days_ago(1) + "-9.txt";
  // The newer file is written first, so the oldest-first order in the notice must come from the
  // clocks in the names, not from write order. The other session's spill and notes.txt must not be
  // named.
  for (const auto& p :
       {newer, older, dir + s + "zaru-drain-other-session-" + days_ago(3) + "-1.txt",
        dir + s + "notes.txt"}) {
    platform::write_file_atomic(p, "earlier");
  }
  hook::RealHookEnv env;
  const std::string spill = hook::spill_path(env, SID);
  const std::string prefix = dir + s + "zaru-drain-" + SID + "-";
  const std::string suffix = "-" + std::to_string(platform::self_pid()) + ".txt";
  ASSERT_TRUE(util::starts_with(spill, prefix) && util::ends_with(spill, suffix)) << spill;
  // The clock field is what lies between the session stem and the "-pid.txt" suffix, and it must
  // be 13 digits.
  const std::string clock =
      spill.substr(prefix.size(), spill.size() - prefix.size() - suffix.size());
  EXPECT_EQ(clock.size(), 13u) << spill;
  EXPECT_TRUE(util::parse_u64(clock)) << spill;

  std::string text;
  // The text grows past 5000 bytes, well over the 1800-byte cap, so it must spill.
  for (int i = 0; text.size() < 5000; ++i) text += "message line " + std::to_string(i) + "\n";
  bool ok = false;
  const std::string out = captured([&] { ok = hook::emit_capped_plain(env, text, spill); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(platform::read_file(spill), text);
  // The permission check runs only when the executable's path does not end in ".exe".
  if (!util::ends_with(util::ascii_lower(platform::self_exe_path()), ".exe")) {
    platform::ProcessSpec mode;
    mode.program = "stat";
    mode.args = {"-c", "%a", spill};
    EXPECT_EQ(platform::run_process(mode).out, "600\n");  // the spill is the owner's alone
  }
  // The pointer itself stays within the cap, and the expected prefix shows the cap is 1800 in
  // RealHookEnv.
  EXPECT_LE(out.size(), env.context_cap());
  EXPECT_TRUE(util::starts_with(out, "<zaru_overflow bytes=\"" + std::to_string(text.size()) +
                                         "\" cap=\"1800\" spilled_to=\"" + spill + "\">\n"));
  EXPECT_NE(out.find("\n2 earlier deliveries in this session also spilled to files you may not "
                     "have read yet: " +
                     older + ", " + newer + ". Read any you have not."),
            std::string::npos)
      << out;
  // Other sessions' spills are not named, and the message body is not inlined.
  EXPECT_EQ(out.find("other-session"), std::string::npos);
  EXPECT_EQ(out.find("message line"), std::string::npos);
}

// Spill files would fill the folder for the life of the machine: writing one removes those of
// every session older than a week, and nothing else.
TEST_F(EmissionRealEnv, WritingASpillRemovesSpillsOlderThanAWeek) {
  const std::string dir = home_ + "/.claude";
  platform::create_dirs(dir);
  // One day in milliseconds.
  const std::uint64_t day = 24 * 3600 * 1000;
  const auto spill_at = [&](const std::string& sid, std::uint64_t ms) {
    return dir + "/zaru-drain-" + sid + "-" + std::to_string(ms) + "-7.txt";
  };
  const std::uint64_t now = platform::now_ms();
  // Both stale spills are more than seven days old, one in this session and one in another, so
  // removal does not depend on the session.
  const std::vector<std::string> stale = {spill_at(SID, now - 8 * day),
                                          spill_at("other-session", now - 30 * day)};
  // Kept: six-day-old spills, a ".tmp12" file whose name holds an eight-day-old clock but does not
  // end in ".txt", and unrelated files.
  const std::vector<std::string> kept = {
      spill_at(SID, now - 6 * day), spill_at("other-session", now - 6 * day),
      spill_at(SID, now - 8 * day) + ".tmp12", dir + "/notes-1-2.txt", dir + "/settings.json"};
  for (const auto& p : stale) platform::write_file_atomic(p, "old");
  for (const auto& p : kept) platform::write_file_atomic(p, "keep");
  hook::RealHookEnv env;
  const std::string spill = hook::spill_path(env, SID);
  const std::string out = captured(
      [&] { EXPECT_TRUE(hook::emit_capped_plain(env, std::string(5000, 'x') + "\n", spill)); });
  EXPECT_EQ(platform::read_file(spill), std::string(5000, 'x') + "\n");
  for (const auto& p : stale) {
    EXPECT_FALSE(platform::exists(p)) << p;
    EXPECT_EQ(out.find(p), std::string::npos) << out;  // a removed spill is not named
  }
  for (const auto& p : kept) EXPECT_TRUE(platform::exists(p)) << p;
}

TEST_F(EmissionRealEnv, UnwritableSpillInlinesWhatFitsAndKeepsThePark) {
  // A file where the spill folder should be: nothing can be written below it.
  platform::write_file_atomic(home_ + "/.claude", "not a folder");
  const std::string park = home_ + "/.kiv-claude/msgpark/tavo";
  platform::create_dirs(park);
  platform::write_file_atomic(park + "/0001.park", "parked body");

  hook::RealHookEnv env;
  const std::string spill = hook::spill_path(env, SID);
  const std::string text(5000, 'm');
  bool ok = true;
  const std::string out = captured([&] {
    // The park is committed only when emission succeeds, so after the failed spill its file must
    // remain for a later delivery.
    const auto drained = env.drain_park("tavo");
    EXPECT_EQ(drained.size(), 1u);
    ok = hook::emit_capped_plain(env, text, spill);
    if (ok) env.commit_park("tavo");
  });
  EXPECT_FALSE(ok);
  EXPECT_FALSE(platform::exists(spill));
  EXPECT_TRUE(platform::exists(park + "/0001.park"));
  // The overhead is the wrapper's length with an empty body: the body is cut to 2000 - overhead
  // bytes, so the output is exactly 2000 bytes.
  const std::size_t overhead = hook::spill_unwritable_text(5000, spill, "").size();
  EXPECT_EQ(out, hook::spill_unwritable_text(5000, spill, text.substr(0, 2000 - overhead)));
  EXPECT_EQ(out.size(), 2000u);
}

TEST_F(EmissionRealEnv, PretoolAnswerIsOneLineThatRoundTrips) {
  // Quotes, backslashes, CR, LF, tab, every control byte from 1 to 31, and multi-byte UTF-8 all
  // have to be escaped. The answer must then be a single newline-terminated line that decodes back
  // to exactly this text.
  std::string text = "say \"hi\"\\ C:\\Users\\t\r\n\t";
  for (char c = 1; c < 0x20; ++c) text += c;
  text += "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80";
  hook::RealHookEnv env;
  bool ok = false;
  const std::string out =
      captured([&] { ok = hook::emit_capped_pretool(env, text, hook::spill_path(env, SID)); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_TRUE(util::ends_with(out, "\n"));
  const auto json = util::parse_json(out);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["hookSpecificOutput"]["hookEventName"], "PreToolUse");
  EXPECT_EQ((*json)["hookSpecificOutput"]["additionalContext"], text);
}

}  // namespace hook_emission_real_env_test
