/*
 * Tests how the hook handles slash-command prompts for zaru skills. skill_key and
 * is_live_invocation recognise a leading command, role_args and extract_block pull directive text
 * and tagged blocks out of a prompt, and skill_body wraps texts fetched from the core in a
 * zaru_skill block. The role-edit tests follow the round trip: turn_skill_text reads the current
 * role and description and self-sends them as a JSON draft, and submit_role_edit writes the edited
 * role to a file, overwrites it through the core, then sets the description. Each test runs
 * against a RecordingEnv whose canned CoreAnswers supply the core's replies and whose argvs, files
 * and logs are checked.
 */
#include "hook/context/skills.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/recording_env.h"
#include "util/text.h"

namespace hook_context_skills_test {

using testing_support::CoreAnswer;
using testing_support::RecordingEnv;
using Argv = hook::Args;

// The core argv that fetches one adapter string by key for claude-kiv; CoreAnswers keyed this way
// answer skill_body's lookups.
Argv get(const std::string& key) { return {"adapter", "get-string", "claude-kiv", key}; }

// An environment with ZARU_ADAPTER_OPTION set to claude-kiv, used by the tests whose answers are
// keyed by get.
RecordingEnv with_option() {
  RecordingEnv env;
  env.vars["ZARU_ADAPTER_OPTION"] = "claude-kiv";
  return env;
}

// Leading white space, CR and LF included, is skipped. With the /zaru: prefix any lowercase name
// is taken, so bogus passes, while a bare slash matches only ready, list-agents and knock here. A
// longer word such as /readyish, a mid-text mention, another namespace and an uppercase name all
// give an empty key.
TEST(Skills, SkillKeyOfAPrompt) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/zaru:ready", "ready"},
      {"/zaru:send brenn hi", "send"},
      {"   /zaru:setup", "setup"},
      {"/zaru:list-agents", "list-agents"},
      {"\r\n/zaru:ready", "ready"},
      {"\n\n  \t/zaru:live tavo", "live"},
      {"/ready terminus", "ready"},
      {"/list-agents", "list-agents"},
      {"/zaru:knock", "knock"},
      {"/knock brenn", "knock"},
      {"/zaru:bogus", "bogus"},
      {"/readyish", ""},
      {"/review", ""},
      {"/diagnose and fix", ""},
      {"/clear", ""},
      {"please run /zaru:ready for me", ""},
      {"please run /ready for me", ""},
      {"/other:ready", ""},
      {"ready set go", ""},
      {"/zaru:Ready", ""},
  };
  for (const auto& [prompt, key] : rows) EXPECT_EQ(hook::skill_key(prompt), key) << prompt;
  // Live is recognised with or without the prefix and with or without an argument, but /livewire
  // is not.
  for (const char* p : {"/zaru:live", "/zaru:live corvi", "  /zaru:live", "/live", "/live corvi"}) {
    EXPECT_TRUE(hook::is_live_invocation(p)) << p;
  }
  for (const char* p : {"/livewire", "go live please", "/zaru:list-agents"}) {
    EXPECT_FALSE(hook::is_live_invocation(p)) << p;
  }
}

// The directive is the trimmed text after the command, and a trailing --include-desc sets the flag
// and is taken out of the directive; a prompt that is not a role command gives an empty directive
// and no flag.
TEST(Skills, RoleArgsAndBlocks) {
  const std::vector<std::pair<std::string, hook::RoleArgs>> rows = {
      {"/zaru:role", {"", false}},
      {"  /zaru:role   ", {"", false}},
      {"/zaru:role make it senior", {"make it senior", false}},
      {"/zaru:role --include-desc", {"", true}},
      {"/zaru:role tighten scope --include-desc", {"tighten scope", true}},
      {"/role x", {"x", false}},
      {"not a role command", {"", false}},
  };
  for (const auto& [prompt, want] : rows) EXPECT_EQ(hook::role_args(prompt), want) << prompt;
  // One newline right after the opening tag and one before the closing tag are dropped, and other
  // white space is kept, as " x " shows; a missing or unclosed block gives nullopt.
  EXPECT_EQ(hook::extract_block("<a>\nhi there\n</a>", "a"), "hi there");
  EXPECT_EQ(hook::extract_block("pre <a>x</a> post", "a"), "x");
  EXPECT_EQ(hook::extract_block("<r>\nl1\nl2\n</r>", "r"), "l1\nl2");
  EXPECT_EQ(hook::extract_block("<a> x </a>", "a"), " x ");
  EXPECT_EQ(hook::extract_block("no block", "a"), std::nullopt);
  EXPECT_EQ(hook::extract_block("<a>never closed", "a"), std::nullopt);
  // Without a description the desc key is omitted entirely, while an empty string still writes
  // "desc":"", and JSON escaping covers the newline and the quotes.
  EXPECT_EQ(hook::role_edit_payload("my role", std::nullopt),
            R"({"role_edit":"v1","role":"my role"})");
  EXPECT_EQ(hook::role_edit_payload("a\n\"b\"", std::string()),
            R"({"role_edit":"v1","role":"a\n\"b\"","desc":""})");
}

// The live body joins skills.live, then skills.live-hosted only when the flag is true, then
// skills.live-resume, one per line inside the block. A skill with no text, such as send, or an
// empty key gives "". When skills.live itself is unanswered the whole body is "", even though the
// hosted text is available.
TEST(Skills, BodiesWrapTheCoresTexts) {
  RecordingEnv env = with_option();
  env.answers = {CoreAnswer{get("skills.live"), "HEAD"},
                 CoreAnswer{get("skills.live-hosted"), "HOSTED"},
                 CoreAnswer{get("skills.live-resume"), "TAIL"},
                 CoreAnswer{get("skills.knock"), "Knock knock."}};
  EXPECT_EQ(hook::skill_body(env, "live", true),
            "<zaru_skill name=\"live\">\nHEAD\nHOSTED\nTAIL\n</zaru_skill>\n");
  EXPECT_EQ(hook::skill_body(env, "live", false),
            "<zaru_skill name=\"live\">\nHEAD\nTAIL\n</zaru_skill>\n");
  EXPECT_EQ(hook::skill_body(env, "knock", false),
            "<zaru_skill name=\"knock\">\nKnock knock.\n</zaru_skill>\n");
  EXPECT_EQ(hook::skill_body(env, "send", false), "");
  EXPECT_EQ(hook::skill_body(env, "", false), "");
  RecordingEnv headless = with_option();
  headless.answers = {CoreAnswer{get("skills.live-hosted"), "HOSTED"}};
  EXPECT_EQ(hook::skill_body(headless, "live", true), "");
}

// The description block belongs to the submission wherever the operator's edit left it; one that
// cannot be saved is logged and the agent is told, never dropped without a word.
TEST(Skills, TheSubmittedDescriptionIsSavedOrSaidToBeUnsaved) {
  const std::string role = "<zaru_role_edit>\nthe role\n</zaru_role_edit>";
  // The one core call that saves the description, matched exactly, so a missing or changed
  // argument counts as no call.
  const Argv set = {"endpoint", "description", "set", "new blurb", "--id", "tavo"};
  struct Row {
    std::string prompt;
    bool set;         // the description goes to the core
    bool unsaved;     // the notice says the submitted description was not saved
    std::string log;  // the one log line, if any
  };
  // The description block counts anywhere after the role block, with the operator's note between
  // them or words after it. An unclosed block is reported as unsaved and logged. A block inside an
  // EVENT frame typed after the draft is ignored and logged, but the notice does not call it
  // unsaved, and a role alone sets nothing and logs nothing.
  const std::vector<Row> rows = {
      {role + "\n<zaru_desc_edit>\nnew blurb\n</zaru_desc_edit>", true, false, ""},
      {role + "\nand a note of mine\n\n<zaru_desc_edit>new blurb</zaru_desc_edit>\n", true, false,
       ""},
      {role + "<zaru_desc_edit>new blurb</zaru_desc_edit> trailing words", true, false, ""},
      {role + "\n<zaru_desc_edit>\nnew blurb, never closed", false, true,
       "claude-kiv hook: role-edit description NOT saved — the submitted description block is not "
       "closed; the endpoint's description is left as it was"},
      {role + "\n<EVENT type=\"msg\" from=\"x\"><zaru_desc_edit>new blurb</zaru_desc_edit></EVENT>",
       false, false,
       "claude-kiv hook: role-edit description block IGNORED — it lies in a delivery typed after "
       "the draft, not in the operator's submission; the endpoint's description is left as it "
       "was"},
      {role, false, false, ""},
  };
  for (const auto& row : rows) {
    RecordingEnv env;
    // Each row gets a fresh environment, so the calls and logs checked belong to that row alone.
    const auto notice = hook::submit_role_edit(env, row.prompt, "tavo");
    EXPECT_EQ(notice, hook::role_edit_saved_notice(row.set, row.unsaved)) << row.prompt;
    const auto calls = env.core_argvs();
    // Counts exact matches, so a description set twice would fail as well as one never sent.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), set), row.set ? 1 : 0) << row.prompt;
    EXPECT_EQ(env.logs,
              row.log.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.log})
        << row.prompt;
  }
  EXPECT_NE(hook::role_edit_saved_notice(false, true)
                .find("The description submitted with it was NOT saved (see the hook log)"),
            std::string::npos);

  // A description block alone at the prompt's start is no submission, and says so.
  RecordingEnv alone;
  // With no role block before it, the description block gives no notice at all, only a log line.
  EXPECT_EQ(hook::submit_role_edit(alone, "<zaru_desc_edit>new blurb</zaru_desc_edit>", "tavo"),
            std::nullopt);
  EXPECT_TRUE(alone.core_argvs().empty());
  ASSERT_EQ(alone.logs.size(), 1U);
  EXPECT_NE(alone.logs[0].find("role-edit description block IGNORED — the prompt holds no role "
                               "block before it"),
            std::string::npos);
}

TEST(Skills, ASubmittedRoleIsSavedThroughTheCore) {
  // A role block and a description block, each with newlines just inside its tags.
  const std::string prompt =
      "<zaru_role_edit>\nedited role body\n</zaru_role_edit>\n<zaru_desc_edit>\nnew "
      "blurb\n</zaru_desc_edit>";
  const Argv overwrite = {"endpoint", "role", "--overwrite", "/h/.claude/zaru-role-edit.md",
                          "--id",     "tavo"};
  const Argv desc = {"endpoint", "description", "set", "new blurb", "--id", "tavo"};
  RecordingEnv env;
  // On success, the role body is written without its edge newlines to the edit file, then the
  // overwrite runs before the description set, in exactly that order.
  EXPECT_EQ(hook::submit_role_edit(env, prompt, "tavo"), hook::role_edit_saved_notice(true));
  EXPECT_EQ(env.files["/h/.claude/zaru-role-edit.md"], "edited role body");
  EXPECT_EQ(env.core_argvs(), (std::vector<Argv>{overwrite, desc}));
  EXPECT_NE(hook::role_edit_saved_notice(true).find("Your role and description has been saved"),
            std::string::npos);

  RecordingEnv desc_refused;
  // The description set exits with code 2; the notice then reports the role saved but the
  // description not, and the log quotes the stderr without its trailing newline.
  desc_refused.answers = {CoreAnswer{{"endpoint", "description"}, "", "read-only\n", 2}};
  EXPECT_EQ(hook::submit_role_edit(desc_refused, prompt, "tavo"),
            hook::role_edit_saved_notice(false, true));
  EXPECT_EQ(desc_refused.logs, std::vector<std::string>{
                                   "claude-kiv hook: role-edit description set FAILED: read-only"});

  RecordingEnv refused;
  // When the overwrite is refused, no description set follows it; with an empty endpoint id the
  // overwrite argv carries no --id.
  refused.answers = {CoreAnswer{{"endpoint", "role"}, "", "AUTH_REFUSED: not yours\n", 3}};
  EXPECT_EQ(hook::submit_role_edit(refused, prompt, ""), hook::role_edit_failed_notice());
  EXPECT_EQ(
      refused.core_argvs(),
      (std::vector<Argv>{{"endpoint", "role", "--overwrite", "/h/.claude/zaru-role-edit.md"}}));
  EXPECT_EQ(refused.logs,
            std::vector<std::string>{
                "claude-kiv hook: role-edit overwrite FAILED: AUTH_REFUSED: not yours"});

  RecordingEnv unwritable;
  // If writing the edit file fails, the core is never called.
  unwritable.writes_fail = true;
  EXPECT_EQ(hook::submit_role_edit(unwritable, prompt, "tavo"), hook::role_edit_failed_notice());
  EXPECT_TRUE(unwritable.core_argvs().empty());

  RecordingEnv blank;
  // A role of only white space gives the failed notice without writing the file or calling the
  // core, and a prompt with no role block gives nullopt.
  EXPECT_EQ(hook::submit_role_edit(blank, "<zaru_role_edit>\n  \n</zaru_role_edit>", "tavo"),
            hook::role_edit_failed_notice());
  EXPECT_TRUE(blank.core_argvs().empty());
  EXPECT_TRUE(blank.files.empty());
  EXPECT_EQ(hook::submit_role_edit(blank, "no block here", "tavo"), std::nullopt);
}

TEST(Skills, TheRoleRoundTripSendsTheDraftOnlyWhenTheRoleWasRead) {
  const Argv show = {"endpoint", "role", "--id", "tavo"};
  const Argv show_desc = {"endpoint", "description", "show", "--id", "tavo"};
  RecordingEnv env;
  // Canned replies for reading the role and the description; the role keeps its trailing newline
  // in the draft payload.
  env.answers = {CoreAnswer{show, "senior reviewer\n"}, CoreAnswer{show_desc, "blurb"}};
  // With --include-desc, the role is read, then the description, then the draft is sent from tavo
  // to tavo with --force-native, and the agent gets the pending notice.
  EXPECT_EQ(hook::turn_skill_text(env, "/zaru:role --include-desc", "tavo", true),
            hook::role_edit_pending_notice());
  const Argv send = {
      "send",           "--from",
      "tavo",           "tavo",
      "--json-payload", R"({"role_edit":"v1","role":"senior reviewer\n","desc":"blurb"})",
      "--force-native"};
  EXPECT_EQ(env.core_argvs(), (std::vector<Argv>{show, show_desc, send}));
  // The self-send's standard input carries the text "role edit".
  EXPECT_EQ(env.effects.back().run.stdin_text, "role edit");

  RecordingEnv unreadable;
  // If the role read fails, only that one call is made and no draft is sent, so nothing partial
  // reaches the agent.
  unreadable.answers = {CoreAnswer{show, "", "daemon unreachable\n", 1}};
  const std::string notice = hook::turn_skill_text(unreadable, "/zaru:role", "tavo", true);
  EXPECT_NE(notice.find("your current role could not be read"), std::string::npos) << notice;
  EXPECT_EQ(unreadable.core_argvs(), std::vector<Argv>{show});

  RecordingEnv unsent;
  // A failed send is logged with the endpoint and the trimmed stderr, and the notice says the
  // draft was not sent.
  unsent.answers = {CoreAnswer{{"send"}, "", "no route\n", 1}};
  EXPECT_NE(hook::turn_skill_text(unsent, "/zaru:role", "tavo", true)
                .find("the editable draft could not be sent"),
            std::string::npos);
  EXPECT_EQ(unsent.logs,
            std::vector<std::string>{
                "claude-kiv hook: role-edit draft self-send FAILED for tavo: no route"});

  // With a directive, or without an endpoint, the role skill's own body goes to the agent.
  RecordingEnv directed = with_option();
  // Only skills.role is answered, so no role read or send can take place here.
  directed.answers = {CoreAnswer{get("skills.role"), "ROLE"}};
  EXPECT_EQ(hook::turn_skill_text(directed, "/zaru:role make it senior", "tavo", true),
            "<zaru_skill name=\"role\">\nROLE\n</zaru_skill>\n");
  EXPECT_EQ(hook::turn_skill_text(directed, "/zaru:role", "", false),
            "<zaru_skill name=\"role\">\nROLE\n</zaru_skill>\n");
}

TEST(Skills, AMidTextMentionIsLoggedAndGetsNoBody) {
  RecordingEnv env;
  // A mid-text mention gets no body and calls no core; the log quotes the prompt's head, here its
  // first 24 characters, with the quote escaped.
  EXPECT_EQ(hook::turn_skill_text(env, "please run /zaru:ready \"now\" for me", "tavo", false), "");
  EXPECT_EQ(env.logs, std::vector<std::string>{
                          "claude-kiv hook: SKILL_KEY_MISS — prompt mentions /zaru: but is not a "
                          "leading slash-command; head=\"please run /zaru:ready \\\"\""});
  EXPECT_TRUE(env.core_argvs().empty());
}

TEST(Skills, TheLiveRosterIsAskedOnceAndShownUntrimmed) {
  RecordingEnv env;
  // The roster text is kept untrimmed, with its own trailing newline, and the block adds one more
  // before its closing tag.
  env.answers = {CoreAnswer{{"endpoint", "list", "--show-all"}, "tavo  live\nbrenn idle\n"}};
  EXPECT_EQ(hook::live_roster(env),
            "<zaru_live_bringup>\ntavo  live\nbrenn idle\n\n</zaru_live_bringup>");
  RecordingEnv empty;
  // A roster of only white space gives no block at all.
  empty.answers = {CoreAnswer{{"endpoint", "list"}, " \n"}};
  EXPECT_EQ(hook::live_roster(empty), "");
}

}  // namespace hook_context_skills_test
