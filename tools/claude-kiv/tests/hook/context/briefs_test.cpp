/*
 * Checks the session brief builders. assemble_perch and assemble_noperch wrap their parts in a tag
 * with a blank line between parts, has_peers looks for a data row under a roster header, and
 * perch_refused_text composes the no-perch notice. perched_brief and psyche_download fetch text
 * through core calls that RecordingEnv answers from its prepared argv/reply pairs and records for
 * checking.
 */
#include "hook/context/briefs.h"

#include <gtest/gtest.h>

#include "hook/base/core_run.h"
#include "support/recording_env.h"

namespace hook_context_briefs_test {

using testing_support::RecordingEnv;

TEST(Briefs, AssembleWithTheTagsAtBothEnds) {
  // Only the first part, the identity text, has {id} replaced. The message and list texts keep it
  // literally. Three empty parts still leave 1+2+2+1 = 6 line feeds between the tags.
  EXPECT_EQ(hook::assemble_perch("tavo", "I am {id}; {id} again", "msg {id}", "list {id}"),
            "<zaru-active-perch id=\"tavo\">\nI am tavo; tavo again\n\nmsg {id}\n\nlist "
            "{id}\n</zaru-active-perch>");
  EXPECT_EQ(hook::assemble_perch("tavo", "", "", ""),
            "<zaru-active-perch id=\"tavo\">\n\n\n\n\n\n</zaru-active-perch>");
  EXPECT_EQ(hook::assemble_noperch("reach out", "a\nb"),
            "<zaru-reach>\nreach out\n\na\nb\n</zaru-reach>");
  // An empty resume adds nothing. Otherwise the two parts are joined by one line feed.
  EXPECT_EQ(hook::append_resume("brief", ""), "brief");
  EXPECT_EQ(hook::append_resume("brief", "resume"), "brief\nresume");
}

TEST(Briefs, HasPeers) {
  // Only lines after the header row count, and CR LF or indented rows still count. Lines of spaces
  // or tabs do not, so a header with only blank lines after it is false.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"SUBNET NODES ENDPOINTS\nKIV_DEV 3 4\n", true},
      {"SUBNET NODES ENDPOINTS\r\n  \n\tKIV_DEV 3 4", true},
      {"", false},
      {"no subnets\n", false},
      {"SUBNET NODES ENDPOINTS\n \n\t\n", false},
  };
  for (const auto& [roster, want] : rows) EXPECT_EQ(hook::has_peers(roster), want) << roster;
}

TEST(Briefs, RefusalNotice) {
  const std::string head =
      ">\nThis session has NO PERCH. Registering it with kiv was REFUSED, so nothing here claims "
      "one and you are NOT reachable: messages sent to you spool until a registration succeeds.\n";
  const std::string unknown =
      "No diagnostic was captured from the failed registration, so the reason is NOT known here "
      "— treat the cause as unmeasured rather than assuming one.";
  struct Row {
    std::optional<std::string> endpoint, refusal;
    std::string want;
  };
  // The refusal is trimmed of surrounding whitespace and quoted verbatim. An absent or
  // whitespace-only refusal gets the "unknown" text. An absent or empty endpoint drops its
  // attribute. The last argument follows the closing tag on a line of its own.
  const std::vector<Row> rows = {
      {"tavo", "  AUTH_REFUSED: stale session\n",
       "<zaru_perch_refused verb=\"bind\" endpoint=\"tavo\"" + head +
           "The daemon's refusal, verbatim:\nAUTH_REFUSED: stale session\n</zaru_perch_refused>\n"
           "NOPERCH"},
      {std::nullopt, " \n\t",
       "<zaru_perch_refused verb=\"bind\"" + head + unknown + "\n</zaru_perch_refused>\nNOPERCH"},
      {"", std::nullopt,
       "<zaru_perch_refused verb=\"bind\"" + head + unknown + "\n</zaru_perch_refused>\nNOPERCH"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::perch_refused_text("bind", r.endpoint, r.refusal, "NOPERCH"), r.want);
  }
  // No core to refuse anything: the notice says what happened, and an empty reach block is left
  // out.
  EXPECT_EQ(hook::perch_refused_text("bind", "tavo", hook::not_found_text("C:\\kiv\\kiv.cmd"), ""),
            "<zaru_perch_refused verb=\"bind\" endpoint=\"tavo\">\nThis session has NO PERCH. It "
            "could not be registered with kiv: kiv was not found on PATH (C:\\kiv\\kiv.cmd was "
            "passed over: the hook starts kiv only as a program of its own, never through "
            "cmd.exe). Nothing here claims a perch, and you are NOT reachable until kiv can be "
            "run and a registration succeeds.\n</zaru_perch_refused>");
}

// Returns an env that answers each "adapter get-string claude-kiv <key>" core call with the given
// text. Any key not listed has no answer.
RecordingEnv with_strings(const std::map<std::string, std::string>& strings) {
  RecordingEnv env;
  env.option_cache = "claude-kiv";
  for (const auto& [key, text] : strings) {
    env.answers.push_back({{"adapter", "get-string", "claude-kiv", key}, text});
  }
  return env;
}

TEST(Briefs, PerchedBriefJoinsOnlyNonEmptyExtras) {
  const std::map<std::string, std::string> strings = {
      {"briefs.messaging-perch", "MSG"},     {"briefs.live-ops", "OPS"},
      {"briefs.work-discipline", "WD {id}"}, {"briefs.identity", "ID {id}"},
      {"briefs.endpoint-list", "LIST"},
  };
  auto hosted = with_strings(strings);
  // With true, the order is identity, messaging, live-ops, work-discipline, list. Only the
  // identity text has {id} replaced, so "WD {id}" stays as it is.
  EXPECT_EQ(hook::perched_brief(hosted, "tavo", true),
            "<zaru-active-perch id=\"tavo\">\nID tavo\n\nMSG\n\nOPS\n\nWD "
            "{id}\n\nLIST\n</zaru-active-perch>");
  auto bare = with_strings({{"briefs.messaging-perch", "MSG"},
                            {"briefs.identity", "ID"},
                            {"briefs.endpoint-list", "LIST"},
                            {"briefs.work-discipline", "WD"}});
  // With false, no live-ops or work-discipline section appears, and live-ops, which has no answer
  // here, leaves no empty gap.
  EXPECT_EQ(hook::perched_brief(bare, "tavo", false),
            "<zaru-active-perch id=\"tavo\">\nID\n\nMSG\n\nLIST\n</zaru-active-perch>");
  // Confirms that the work-discipline string is never even requested when the flag is false.
  for (const auto& argv : bare.core_argvs()) EXPECT_NE(argv.back(), "briefs.work-discipline");
}

TEST(Briefs, PsycheDownload) {
  RecordingEnv env;
  env.answers.push_back({{"api", "--adapter", "claude-kiv", "psyche-download"}, "RESUME\n"});
  // The reply is returned as given, with its trailing line feed. "--session-id" is added only for
  // a non-empty session id. An empty endpoint returns "" without a core call, so three calls
  // record only two argvs.
  EXPECT_EQ(hook::psyche_download(env, "tavo", "s1"), "RESUME\n");
  EXPECT_EQ(hook::psyche_download(env, "tavo", ""), "RESUME\n");
  EXPECT_EQ(hook::psyche_download(env, "", "s1"), "");
  EXPECT_EQ(env.core_argvs(),
            (std::vector<hook::Args>{
                {"api", "--adapter", "claude-kiv", "psyche-download", "tavo", "--session-id", "s1"},
                {"api", "--adapter", "claude-kiv", "psyche-download", "tavo"}}));
}

}  // namespace hook_context_briefs_test
