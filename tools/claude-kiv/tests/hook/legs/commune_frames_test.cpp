/*
 * Drives poll_commune_frames against a RecordingEnv whose core answers the io-events call with
 * canned event lists, then checks what it arms, what it sends and the lines it logs. world() seeds
 * a session start stamp and one io-events answer, and sends() pulls the directive payloads out of
 * the recorded core calls. The cases cover a poll that is skipped or fails, the choice of the one
 * frame that arms among many, and the session floor that old frames fall under.
 */
#include "hook/legs/commune_frames.h"

#include <gtest/gtest.h>

#include "support/recording_env.h"
#include "util/json.h"

namespace hook_legs_commune_frames_test {

using testing_support::CoreAnswer;
using testing_support::RecordingEnv;
using util::Json;

// The argv the poll is expected to pass to the core: canned answers are keyed by it, and the
// refused case checks it as the only core call.
const hook::Args IO_EVENTS = {"api",          "--adapter", "claude-kiv", "io-events", "tavo",
                              "--session-id", "s1",        "--after",    "0",         "--json"};
const std::string LEAD = "claude-kiv hook: ";
// State key of the session start stamp. Its value becomes the floor that each frame's at_ms is
// compared with, as the expected logs show (floor 60000000).
const std::string START = "state/session/tavo.started";

// Builds one COMMUNE event as the core lists it; truncated defaults to false, so only the
// cut-frame case sets it.
Json commune(int seq, std::uint64_t at_ms, const std::string& payload, bool truncated = false) {
  return {{"kind", "COMMUNE"},
          {"seq", seq},
          {"at_ms", at_ms},
          {"payload", payload},
          {"truncated", truncated}};
}

// A world with the start stamp 60000000 and one io-events answer that wraps events under the
// events key.
RecordingEnv world(const Json& events) {
  RecordingEnv env;
  env.state[START] = "60000000";
  env.answers.push_back({IO_EVENTS, util::dump_compact(Json{{"events", events}})});
  return env;
}

std::vector<std::string> sends(const RecordingEnv& env) {
  std::vector<std::string> out;
  for (const auto& a : env.core_argvs()) {
    // Element 5 of a send argv is taken as the directive payload; other core calls are ignored.
    if (a[0] == "send") out.push_back(a[5]);
  }
  return out;
}

TEST(CommuneFrames, ThePollItself) {
  // A pending arm is never re-armed: no poll at all.
  RecordingEnv latched = world(Json::array({commune(1, 70000000, "!!wake!! x !!wake!!")}));
  // A latch record is present (armed at ms 1000, not stopped), so the poll must skip the core
  // altogether.
  latched.state["state/clearing/tavo.latch"] = "v1 1000 0";
  hook::poll_commune_frames(latched, "tavo", "s1");
  EXPECT_TRUE(latched.effects.empty());

  RecordingEnv refused;
  // The core exits 2 with a cursor error on stderr. The log repeats that text without its trailing
  // newline and names the drop leg as the remaining cover.
  refused.answers.push_back({IO_EVENTS, "", "IO_EVENTS_NO_CURSOR:tavo needs --session-id\n", 2});
  hook::poll_commune_frames(refused, "tavo", "s1");
  EXPECT_EQ(refused.core_argvs(), std::vector<hook::Args>{IO_EVENTS});
  EXPECT_EQ(refused.logs,
            std::vector<std::string>{
                LEAD + "commune-frame poll REFUSED for tavo — IO_EVENTS_NO_CURSOR:tavo needs "
                       "--session-id; a recharge ingested this turn will not fire its boundary "
                       "from the frame leg (the drop leg still covers a drop that is still on "
                       "disk)"});

  RecordingEnv garbled;
  // Output that is not JSON is logged once and treated as an empty list.
  garbled.answers.push_back({IO_EVENTS, "<html>"});
  hook::poll_commune_frames(garbled, "tavo", "s1");
  EXPECT_EQ(garbled.logs, std::vector<std::string>{LEAD + "commune-frame poll for tavo returned "
                                                          "unparseable JSON — treating as no "
                                                          "frames"});
  RecordingEnv no_events;
  // Valid JSON whose events member is not an array yields no frames and, unlike the garbled case,
  // no log line.
  no_events.answers.push_back({IO_EVENTS, R"({"events":7})"});
  hook::poll_commune_frames(no_events, "tavo", "s1");
  EXPECT_TRUE(no_events.logs.empty());
}

TEST(CommuneFrames, OnlyTheNewestFreshOwnCompleteMarkedFrameArms) {
  // Seq 90 is below the floor, 4 is not COMMUNE, 6 is truncated, 7 is authored by another source
  // and 8 has no marker. Of the fresh, complete, own frames 3, 5 and 9, seqs 3 and 9 share at_ms
  // 60000200, and seq 3, listed first, wins.
  RecordingEnv env = world(Json::array({
      commune(90, 1000, "!!wake!! replayed !!wake!!"),
      commune(3, 60000200, "delta !!wake!! newest !!wake!! tail"),
      {{"kind", "MESSAGE"}, {"seq", 4}, {"payload", "!!wake!! m !!wake!!"}},
      commune(5, 60000100, "!!wake!! older !!wake!!"),
      commune(6, 60000300, "!!wake!! cut !!wake!!", true),
      commune(7, 60000400, "Source: echo-commune\n!!wake!! foreign !!wake!!"),
      commune(8, 60000500, "no marker"),
      commune(9, 60000200, "!!wake!! same time, later in the list !!wake!!"),
  }));
  hook::poll_commune_frames(env, "tavo", "s1");
  EXPECT_EQ(env.state["state/wake/tavo.park"], "newest");
  // The directive is the text between the two markers with the surrounding spaces dropped: "delta
  // !!wake!! newest !!wake!! tail" gives "newest".
  EXPECT_EQ(sends(env), std::vector<std::string>{R"({"wake_arm":"v1","directive":"newest"})"});
  ASSERT_EQ(env.logs.size(), 5u);
  // The summary counts all 8 events including the MESSAGE, reports the first and last seq in list
  // order, and lists only the COMMUNE seqs.
  EXPECT_EQ(env.logs[0], LEAD +
                             "commune-frame poll for tavo returned 8 event(s) over seq 90..9; "
                             "COMMUNE at seq [90,3,5,6,7,8,9]");
  // Only the prefix is pinned. 21 is the full length of the cut payload: two 8-byte markers around
  // five bytes.
  EXPECT_EQ(env.logs[1].rfind(LEAD + "commune frame for tavo is TRUNCATED (21 bytes visible", 0),
            0u);
  EXPECT_EQ(env.logs[2], LEAD +
                             "COMMUNE frame for tavo was authored by echo-commune, not by this "
                             "agent — NO boundary armed; core's own summary of an agent is not "
                             "a reset the agent requested");
  EXPECT_EQ(env.logs[3],
            LEAD +
                "1 COMMUNE frame(s) for tavo refused as older than this session (newest "
                "refused at_ms 1000 < floor 60000000) — NO boundary armed; the funnel's seq "
                "restarts and replays history, and a commune predating this session is not a "
                "handoff it asked for");
  // Byte 6 is the marker's offset after "delta " (six bytes), and 35 is the whole payload length.
  // The older seq 5 and the same-time seq 9 get no line of their own.
  EXPECT_EQ(env.logs[4],
            LEAD +
                "recharge detected in an ingested COMMUNE frame for tavo at seq 3 (at_ms "
                "60000200, 35 bytes) — the drop was already consumed by core, so the frame is "
                "the only surviving evidence; arming the boundary from it. matched !!wake!! at "
                "byte 6 in [delta !!wake!! newest !!wake!! tail] | head: delta !!wake!! newest "
                "!!wake!! tail");
}

TEST(CommuneFrames, OldFramesAreRefusedInOneLine) {
  Json old = Json::array();
  for (int i = 1; i <= 5; ++i)
    old.push_back(commune(i, 1000 * static_cast<unsigned>(i), "!!wake!! a !!wake!!"));
  // Five frames with at_ms 1000 to 5000, all below the 60000000 floor.
  RecordingEnv env = world(old);
  hook::poll_commune_frames(env, "tavo", "s1");
  EXPECT_TRUE(sends(env).empty());
  // One summary line plus a single refusal line, however many old frames there are.
  ASSERT_EQ(env.logs.size(), 2u);
  EXPECT_NE(env.logs[1].find("5 COMMUNE frame(s) for tavo refused"), std::string::npos);
  EXPECT_NE(env.logs[1].find("newest refused at_ms 5000 < floor 60000000"), std::string::npos);

  // Without a start stamp the floor is fifteen minutes back: a week-old frame is refused, a
  // fresh one with a low seq (the core's sequence restarted) arms, its head shown on one line.
  RecordingEnv fresh =
      world(Json::array({commune(1, 1700000000000 - 7 * 86400000ULL, "!!wake!! old !!wake!!"),
                         commune(2, 1700000000000 - 1000, "!!wake!! resume T5 !!wake!!\nnext")}));
  // Removing the stamp forces the fallback floor.
  fresh.state.erase(START);
  hook::poll_commune_frames(fresh, "tavo", "s1");
  EXPECT_EQ(fresh.state["state/wake/tavo.park"], "resume T5");
  // 1699999100000 is 1700000000000 minus 900000 ms, the fifteen minutes.
  EXPECT_NE(fresh.logs[1].find("< floor 1699999100000"), std::string::npos);
  // The payload's newline is shown as a space in the head. The directive stops at the second
  // marker, so "next" is not part of "resume T5".
  EXPECT_NE(fresh.logs[2].find("| head: !!wake!! resume T5 !!wake!! next"), std::string::npos);
}

}  // namespace hook_legs_commune_frames_test
