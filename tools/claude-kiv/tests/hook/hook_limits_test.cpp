// The hook as a real process against what a hostile or broken world hands it: a core that never
// answers and leaves its children running, a core that writes without end, a payload without
// end, and special files where Claude Code names regular ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "hook/base/core_run.h"
#include "hook/base/payload.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace hook_hook_limits_test {

using testing_support::ProcessHarness;
using testing_support::rule;

const std::string SID = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
const std::string LEAD = "claude-kiv hook: ";

std::string start_payload() {
  return util::dump_compact(util::Json{{"session_id", SID},
                                       {"source", "startup"},
                                       {"cwd", "/work/p"},
                                       {"transcript_path", ""},
                                       {"hook_event_name", "SessionStart"}});
}

bool on_windows() { return testing_support::exe_suffix() == ".exe"; }

std::size_t running(const std::string& exe_prefix) {
  std::size_t n = 0;
  for (const auto& row : platform::process_snapshot()) {
    if (util::starts_with(row.exe_name, exe_prefix)) ++n;
  }
  return n;
}

// Runs the hook with a time limit, so a hook that blocks fails the test instead of hanging it.
platform::ProcessResult run_bounded(platform::ProcessSpec spec) {
  spec.timeout_ms = 300000;  // far above a loaded machine's slowest run
  return platform::run_process(spec);
}

void make_fifo(const std::string& path) {
  platform::ProcessSpec mk;
  mk.program = "mkfifo";
  mk.args = {path};
  ASSERT_EQ(platform::run_process(mk).exit_code, 0) << path;
}

TEST(HookLimits, ACoreRunPastTheDeadlineEndsWithAllItStartedAndSaysWhichCommand) {
  ProcessHarness h;
  // The core is a wrapper whose real program (a copy under a name of its own) stays behind.
  const std::string bin = h.root() + "/bin";
  const std::string orphan = "kiv-orphan-" + std::to_string(platform::self_pid());
  platform::create_dirs(bin);
  ASSERT_FALSE(platform::copy_file_new(testing_support::build_dir() + "/standin-bin/kiv" +
                                           testing_support::exe_suffix(),
                                       bin + "/" + orphan + testing_support::exe_suffix())
                   .error());
  h.script(
      util::Json::array({{{"args", {"api", "seed"}}, {"spawn", {orphan}}, {"sleep_ms", 60000}}}));
  const std::string path =
      testing_support::build_dir() + "/standin-bin" + platform::path_list_separator() + bin;
  // The default deadline, not the harness's longer one.
  auto spec = h.spec({"hook", "SessionStart"}, start_payload(), {{"PATH", path}});
  std::erase_if(spec.env_set,
                [](const auto& kv) { return kv.first == std::string(hook::CORE_DEADLINE_VAR); });
  spec.env_remove.emplace_back(hook::CORE_DEADLINE_VAR);
  const auto result = platform::run_process(spec);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.err.find(LEAD + "kiv api seed did not answer within 10 s\n"), std::string::npos)
      << result.err;
  const auto until = platform::now_ms() + 30000;
  while (running(orphan) > 0 && platform::now_ms() < until) platform::sleep_ms(50);
  EXPECT_EQ(running(orphan), 0u) << "the core's own child outlived the deadline";
}

TEST(HookLimits, ACoreThatWritesWithoutEndIsEndedAtTheCapAndCountsAsFailed) {
  ProcessHarness h;
  h.script(util::Json::array({{{"args", {"api", "seed"}}, {"endless", true}}}));
  // Writing the cap's 64 MiB may take a loaded machine past the default deadline: a deadline far
  // above it leaves the cap to end the run, as its line (not the deadline's) shows.
  auto spec = h.spec({"hook", "SessionStart"}, start_payload(),
                     {{std::string(hook::CORE_DEADLINE_VAR), "3600"}});
  spec.timeout_ms = 600000;
  const auto result = platform::run_process(spec);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err.find("did not answer within"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(LEAD + "kiv api seed answered more than " +
                            std::to_string(hook::CORE_ANSWER_CAP) + " bytes; it was ended\n"),
            std::string::npos)
      << result.err.substr(0, 2000);
}

// Every core run of a SessionStart (the bind, its idle mark, the adapter option, the brief's
// strings, the psyche download) answers the same large text: all of them together take no more
// than the one budget, and the hook's memory stays within 4 times it.
TEST(HookLimits, OneHooksCoreAnswersShareOneBudget) {
  if (on_windows() || !platform::is_file("/usr/bin/time")) GTEST_SKIP() << "needs /usr/bin/time";
  struct Row {
    std::size_t answer;
    bool some_ended;  // whether runs are ended past what was left of the budget (how many
                      // depends on how many core runs this SessionStart makes)
  };
  const std::size_t cap = hook::CORE_ANSWER_CAP;
  // The issue's 38 MB, one of which fills most of the budget; and 9 MB, of which several fit.
  const std::vector<Row> rows = {{16, false}, {38000000, true}, {9000000, true}};
  std::vector<std::uint64_t> peak_kb;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    ProcessHarness h;
    const std::string answer = h.root() + "/answer";
    testing_support::put_file(answer, std::string(row.answer, 'a'));
    h.script(util::Json::array({{{"tool", "kiv"}, {"stdout_file", answer}}}));
    h.put_state("state/session/tavo.sid", SID);
    auto spec = h.spec({"hook", "SessionStart"}, start_payload(),
                       {{"KIV_ENDPOINT_ID", "tavo"},
                        {"STANDIN_NO_STDIN", "1"},
                        // Freed memory is given back at once, as without the sanitizer.
                        {"ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0"}});
    const std::string peak = h.path("peak");
    spec.args.insert(spec.args.begin(), {"-f", "%M", "-o", peak, spec.program});
    spec.program = "/usr/bin/time";
    spec.timeout_ms = 600000;
    const auto r = platform::run_process(spec);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    std::size_t ended = 0;
    for (const auto& line : testing_support::lines_of(r.err)) {
      if (line.find(" bytes one hook's core answers may take together; it was ended") !=
          std::string::npos) {
        ++ended;
      }
    }
    EXPECT_EQ(ended > 0, row.some_ended) << r.err.substr(0, 4000);
    EXPECT_EQ(r.err.find("answered more than " + std::to_string(cap) + " bytes"),
              std::string::npos);
    peak_kb.push_back(
        util::parse_u64(util::trim(platform::read_file(peak).value_or(""))).value_or(0));
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT((peak_kb[i] - peak_kb[0]) * 1024, 4 * cap) << rows[i].answer << ": " << peak_kb[i];
  }
}

TEST(HookLimits, APayloadPastItsCapTakesTheDegradedPathWithOneLine) {
  ProcessHarness h;
  const std::string line = LEAD + "payload of Notification is longer than " +
                           std::to_string(hook::PAYLOAD_CAP) +
                           " bytes — read as an empty payload\n";
  const auto big = h.run({"hook", "Notification"}, std::string(hook::PAYLOAD_CAP + 1, ' '));
  EXPECT_EQ(big.exit_code, 0);
  EXPECT_EQ(big.err, line);
  // At the cap it is still read: an empty object padded with blanks to that length.
  const auto at = h.run({"hook", "Notification"}, "{}" + std::string(hook::PAYLOAD_CAP - 2, ' '));
  EXPECT_EQ(at.exit_code, 0);
  EXPECT_EQ(at.err, "");
  if (on_windows()) return;
  // An input without end.
  auto spec = h.spec({});
  spec.args = {"-c", "exec \"$0\" hook Notification </dev/zero", spec.program};
  spec.program = "sh";
  const auto endless = run_bounded(spec);
  EXPECT_FALSE(endless.timed_out);
  EXPECT_EQ(endless.exit_code, 0);
  EXPECT_EQ(endless.err, line);
}

// Nesting far past anything Claude Code writes, in a payload under its cap: refused with one
// line as it is read, instead of a value built level by level (tens of bytes a level).
TEST(HookLimits, APayloadNestedPastTheLimitTakesTheDegradedPathWithOneLine) {
  ProcessHarness h;
  const std::string deep = "{\"session_id\":\"s\",\"x\":" + std::string(48 << 20, '[');
  const auto r = h.run({"hook", "Notification"}, deep);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, LEAD +
                       "payload of Notification is nested deeper than 512 levels — read as "
                       "an empty payload\n");
  // Translate skips such a line and reads on.
  const auto t = h.run({"translate"}, std::string(48 << 20, '[') + "\n" +
                                          R"({"type":"event","envelope":"plain"})" + "\n");
  EXPECT_EQ(t.exit_code, 0);
  EXPECT_EQ(t.err,
            "claude-kiv translate: input line 1 is nested deeper than 512 levels; skipped\n");
  EXPECT_NE(t.out.find("\"text\":\"plain\""), std::string::npos) << t.out;
}

TEST(HookLimits, SpecialFilesInPlaceOfTheEnvFileOrTheTranscriptDoNotBlock) {
  if (on_windows()) GTEST_SKIP() << "no FIFOs";
  ProcessHarness h;
  const std::string fifo = h.root() + "/fifo";
  make_fifo(fifo);
  const auto exported =
      run_bounded(h.spec({"hook", "SessionStart"}, start_payload(), {{"CLAUDE_ENV_FILE", fifo}}));
  EXPECT_FALSE(exported.timed_out);
  EXPECT_EQ(exported.exit_code, 0);
  EXPECT_NE(exported.err.find(LEAD + "FAILED export to \"" + fifo + "\""), std::string::npos)
      << exported.err;

  // A perched session's tool call scans its transcript.
  h.put_state("state/session/tavo.sid", SID);
  const std::string pre = util::dump_compact(util::Json{{"session_id", SID},
                                                        {"transcript_path", fifo},
                                                        {"cwd", h.root()},
                                                        {"hook_event_name", "PreToolUse"},
                                                        {"tool_name", "Read"},
                                                        {"tool_input", util::Json::object()}});
  for (int i = 0; i < 2; ++i) {
    const auto scanned =
        run_bounded(h.spec({"hook", "PreToolUse"}, pre, {{"KIV_ENDPOINT_ID", "tavo"}}));
    EXPECT_FALSE(scanned.timed_out) << i;
    EXPECT_EQ(scanned.exit_code, 0) << i;
  }
}

// A state record the hook never wrote that way (a link in its place, or more bytes than the
// record can hold) is damaged: the hook reads nothing through it and nothing past the record's
// cap, says so in one line, and goes on exactly as for a missing record. The link names a valid
// record, so following it would show.
TEST(HookLimits, ADamagedStateRecordIsReadAsAMissingOneWithOneLine) {
  const std::string now = std::to_string(platform::now_ms());
  struct Row {
    std::string rel, valid;
    bool link;  // else the valid record followed by blank lines past the cap
  };
  const std::vector<Row> rows = {
      {"state/session/tavo.sid", SID, true},
      {"state/session/tavo.sid", SID, false},
      {"state/host/tavo.older", SID + " waiting " + now + "\n", true},
      {"state/host/tavo.resumed", std::to_string(platform::self_pid()) + " " + SID + "\n", true},
      {"state/rotation/tavo.pending", "v2 " + now + " 0 clear " + SID, true},
      {"state/rotation/tavo.pending", "v2 " + now + " 0 clear " + SID, false},
  };
  const std::string pre = util::dump_compact(util::Json{{"session_id", SID},
                                                        {"transcript_path", ""},
                                                        {"cwd", "/work/p"},
                                                        {"hook_event_name", "PreToolUse"},
                                                        {"tool_name", "Read"},
                                                        {"tool_input", util::Json::object()}});
  const ProcessHarness::Env env = {{"KIV_ENDPOINT_ID", "tavo"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rel + (row.link ? " (link)" : " (too long)"));
    if (row.link && on_windows()) continue;  // wine makes no reparse points
    ProcessHarness missing;
    const auto as_missing = missing.run({"hook", "PreToolUse"}, pre, env);
    ProcessHarness damaged;
    const std::string path = damaged.state_path(row.rel);
    if (row.link) {
      const std::string target = damaged.root() + "/elsewhere";
      testing_support::put_file(target, row.valid);
      testing_support::put_file(path, "");
      platform::remove_file(path);
      std::error_code failed;
      std::filesystem::create_symlink(target, path, failed);
      ASSERT_FALSE(failed) << failed.message();
    } else {
      damaged.put_state(row.rel, row.valid + std::string(8192, '\n'));
    }
    const auto r = damaged.run({"hook", "PreToolUse"}, pre, env);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(damaged.kiv_argvs(), missing.kiv_argvs());
    std::size_t told = 0;
    for (const auto& line : testing_support::lines_of(r.err)) {
      if (line.find("is DAMAGED") == std::string::npos) continue;
      ++told;
      EXPECT_EQ(line, LEAD + "state record " + util::quote(path) + " is DAMAGED (" +
                          (row.link ? std::string("a link stands in its place")
                                    : "it holds more than 4096 bytes") +
                          ") and was not read " + "\xe2\x80\x94" + " taken as missing");
    }
    EXPECT_EQ(told, 1u) << r.err;
    EXPECT_EQ(as_missing.err.find("is DAMAGED"), std::string::npos);
  }
}

// A last transcript line longer than the hook's answer budget is never read whole: the hook tells
// it in one line and looks no further back, so a session-limit banner before it does not count,
// and its memory stays far below the line (a 200 MB line, made sparse so that the test writes
// nothing). A banner after it is found as ever.
TEST(HookLimits, ATranscriptLinePastTheBudgetIsSkippedUnread) {
  if (on_windows() || !platform::is_file("/usr/bin/time")) GTEST_SKIP() << "needs /usr/bin/time";
  const std::string banner =
      R"j({"type":"assistant","isApiErrorMessage":true,"message":{"content":[{"type":"text","text":"You've hit your session limit · resets 7:50pm (America/Los_Angeles)"}]}})j";
  struct Row {
    std::string name;
    bool banner_last;
  };
  for (const Row& row :
       {Row{"banner before the long line", false}, Row{"banner after the long line", true}}) {
    SCOPED_TRACE(row.name);
    ProcessHarness h;
    const std::string transcript = h.root() + "/t.jsonl";
    testing_support::put_file(transcript, row.banner_last ? "" : banner + "\n");
    platform::ProcessSpec grow;
    grow.program = "truncate";
    grow.args = {"-s", "+200M", transcript};
    ASSERT_EQ(platform::run_process(grow).exit_code, 0);
    if (row.banner_last) {
      ASSERT_TRUE(platform::append_file(transcript, "\n" + banner + "\n"));
    }
    const std::string idle =
        util::dump_compact(util::Json{{"session_id", SID},
                                      {"transcript_path", transcript},
                                      {"cwd", h.root()},
                                      {"hook_event_name", "Notification"},
                                      {"notification_type", "idle_prompt"},
                                      {"message", "Claude is waiting for your input"}});
    auto spec = h.spec(
        {"hook", "Notification"}, idle,
        {{"KIV_ENDPOINT_ID", "tavo"}, {"ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0"}});
    const std::string peak = h.path("peak");
    spec.args.insert(spec.args.begin(), {"-f", "%M", "-o", peak, spec.program});
    spec.program = "/usr/bin/time";
    const auto r = run_bounded(spec);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const bool skipped = r.err.find("-byte line budget") != std::string::npos;
    const bool held = r.err.find("inside its session-limit window") != std::string::npos;
    EXPECT_EQ(skipped, !row.banner_last) << r.err;
    EXPECT_EQ(held, row.banner_last) << r.err;
    const auto kb = util::parse_u64(util::trim(platform::read_file(peak).value_or("")));
    ASSERT_TRUE(kb) << platform::read_file(peak).value_or("");
    EXPECT_LT(*kb, 64u * 1024) << "peak memory in KB";
  }
}

TEST(HookLimits, AFullDiskNeverLeavesPartOfAnExportLine) {
  if (on_windows()) GTEST_SKIP() << "no file size limit to stand in for a full disk";
  ProcessHarness h;
  // 466 bytes of the file are taken; the shell's file size limit (one 512-byte block) is the
  // full disk, which the first export line crosses and the second does not.
  const std::string env_file = h.root() + "/claude-env.sh";
  const std::string before = "# " + std::string(447, '-') + "\n";
  testing_support::put_file(env_file, before + "export EARLIER=1");  // torn by an older writer
  auto spec = h.spec({}, start_payload(), {{"CLAUDE_ENV_FILE", env_file}});
  spec.args = {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" hook SessionStart", spec.program};
  spec.program = "sh";
  const auto result = run_bounded(spec);
  EXPECT_EQ(result.exit_code, 0);
  const auto text = platform::read_file(env_file).value_or("");
  ASSERT_TRUE(util::starts_with(text, before + "export EARLIER=1\nexport KIV_ADAPTER=")) << text;
  EXPECT_TRUE(util::ends_with(text, "\n")) << text;
  for (const auto& line : testing_support::lines_of(text.substr(before.size()))) {
    EXPECT_TRUE(line == "export EARLIER=1" || line == "export KIV_ADAPTER=claude-kiv" ||
                line == "export ZARU_ADAPTER_OPTION=claude-kiv" ||
                line == "export QUOR_SESSION_ID=" + SID ||
                util::starts_with(line, "export KIV_HOST_PID="))
        << line;
  }
}

}  // namespace hook_hook_limits_test

namespace hook_hook_limits_test {

// A session id of any length: the notice that an over-cap delivery found no file to spill to
// still fits the size past which Claude Code cuts it, naming as much of the path as fits and
// carrying a part of the delivery.
TEST(HookLimits, TheUnwritableSpillNoticeFitsWhateverTheSessionIdsLength) {
  struct Row {
    std::string event, sid;
  };
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";
  const std::vector<Row> rows = {
      {"UserPromptSubmit", accented},
      {"PreToolUse", accented},
      {"UserPromptSubmit", std::string(3000, 'a')},
      {"PreToolUse", std::string(3000, 'a')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event + " " + std::to_string(row.sid.size()));
    ProcessHarness h;
    h.script(util::Json::array());
    h.put_state("state/session/tavo.sid", row.sid);
    testing_support::put_file(
        h.path(".kiv-claude/msgpark/tavo/1700000000001-000000.park"),
        "<EVENT type=\"msg\" from=\"brenn\">" + std::string(5000, 'm') + "</EVENT>");
    testing_support::put_file(h.path(".claude"), "not a folder");
    util::Json payload = {{"session_id", row.sid}, {"hook_event_name", row.event}};
    if (row.event == "PreToolUse") {
      payload["tool_name"] = "Bash";
      payload["tool_input"] = util::Json::object();
      payload["prompt_id"] = "ee646cb3-0ae2-401e-a597-dfcc724c6c73";  // a host that takes it
    } else {
      payload["prompt"] = "<msg from=\"brenn\"/>";
    }
    const auto r = h.run({"hook", row.event}, util::dump_compact(payload),
                         {{"KIV_ENDPOINT_ID", "tavo"}, {"QUOR_SESSION_ID", row.sid}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_LE(r.out.size(), 2000u) << r.out.substr(0, 300);
    std::string context = r.out;
    if (row.event == "PreToolUse") {
      const auto json = util::parse_json(r.out);
      ASSERT_TRUE(json.has_value()) << r.out.substr(0, 300);
      context = (*json)["hookSpecificOutput"]["additionalContext"].get<std::string>();
    }
    EXPECT_TRUE(util::starts_with(context, "<zaru_spill_unwritable bytes=\""))
        << context.substr(0, 300);
    // The spill folder is joined to the home in the system's own style.
    const std::string sep(1, platform::path_separator());
    const std::string spill_lead = h.home() + sep + ".claude" + sep + "zaru-drain-";
    EXPECT_NE(context.find(" spill_path=\"" + spill_lead), std::string::npos)
        << context.substr(0, 300);
    EXPECT_NE(context.find("…\">\n"), std::string::npos) << context.substr(0, 300);
    EXPECT_NE(context.find("mmmmmmmmmm"), std::string::npos) << context.substr(0, 300);
    EXPECT_TRUE(util::ends_with(context, "\n</zaru_spill_unwritable>\n")) << context;
  }
}

}  // namespace hook_hook_limits_test
