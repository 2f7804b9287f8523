// `claude-kiv digest` as the kiv core runs it: argv, environment, records on standard output.
#include "digest/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/path.h"

namespace digest_run_test {

using testing_support::ProcessHarness;
using Args = std::vector<std::string>;

// When the fixture cannot be read, the returned text names it. The comparison then fails and shows
// the name instead of crashing the test.
std::string fixture(const std::string& name) {
  return platform::read_file(std::string(CLAUDE_KIV_SOURCE_DIR) + "/tests/fixtures/digest/" + name)
      .value_or("missing fixture " + name);
}

// Puts a transcript under the harness's temporary root; its one user line names where it lies.
void put(const ProcessHarness& h, const std::string& rel) {
  // Only "/" joins here, and the parent folder is cut at the last "/", so rel must use forward
  // slashes.
  const std::string path = h.root() + "/" + rel;
  platform::create_dirs(path.substr(0, path.rfind('/')));
  // The user line's content is rel itself, so a digest of the file prints where it was found. rel
  // must contain nothing that needs JSON escaping.
  platform::write_file_atomic(
      path, R"({"type":"user","message":{"role":"user","content":")" + rel + "\"}}\n");
}

// The record that a transcript written by put gives: an input record with no ts, since put writes
// no timestamp.
std::string input_record(const std::string& text) {
  return R"({"role":"input","text":")" + text + "\"}\n";
}

TEST(DigestProcess, FixtureTranscriptGivesItsRecordsByteForByte) {
  ProcessHarness h;
  // The session id is the file name without .jsonl. The file sits in a project folder of the
  // default config root below the harness home.
  const std::string log = h.path(".claude/projects/-work-proj/4f1c2a9e-0b7d.jsonl");
  platform::create_dirs(log.substr(0, log.rfind('/')));
  platform::write_file_atomic(log, fixture("mixed-session.jsonl"));
  const auto r = h.run({"digest", "--session", "4f1c2a9e-0b7d"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, fixture("mixed-session.digest.jsonl"));
  EXPECT_EQ(r.err, "");
  // Naming the file itself with --in gives the same bytes as finding it by session.
  const auto direct = h.run({"digest", "--session", "4f1c2a9e-0b7d", "--in", log});
  EXPECT_EQ(direct.out, r.out);
}

// The rows set the order of roots: --config-dir, then CLAUDE_CONFIG_DIR, then the home default,
// then account roots under .claude-kiv/accounts. A root without the session falls through to the
// next. Within a root, a transcript directly in a project folder beats one nested deeper. A folder
// given with --in is searched as a projects folder itself.
TEST(DigestProcess, LocatesAcrossConfigRoots) {
  const struct {
    const char* what;
    std::vector<std::string> files;  // under the temporary root; home is "home"
    Args extra;
    bool env_config_dir;  // CLAUDE_CONFIG_DIR = <root>/env
    std::string found;
  } rows[] = {
      {"the home default",
       {"home/.claude/projects/-p/s1.jsonl"},
       {},
       false,
       "home/.claude/projects/-p/s1.jsonl"},
      {"CLAUDE_CONFIG_DIR before the home default",
       {"home/.claude/projects/-p/s1.jsonl", "env/projects/-p/s1.jsonl"},
       {},
       true,
       "env/projects/-p/s1.jsonl"},
      {"a root without the session falls through",
       {"home/.claude/projects/-p/s1.jsonl", "env/projects/-p/other.jsonl"},
       {},
       true,
       "home/.claude/projects/-p/s1.jsonl"},
      {"--config-dir first",
       {"env/projects/-p/s1.jsonl", "cap/projects/-p/s1.jsonl"},
       {"--config-dir", "<root>/cap"},
       true,
       "cap/projects/-p/s1.jsonl"},
      {"an account root after the home default",
       {"home/.claude-kiv/accounts/work/projects/-p/s1.jsonl"},
       {},
       false,
       "home/.claude-kiv/accounts/work/projects/-p/s1.jsonl"},
      {"shallow before deep",
       {"home/.claude/projects/-a/s1/subagents/s1.jsonl", "home/.claude/projects/-z/s1.jsonl"},
       {},
       false,
       "home/.claude/projects/-z/s1.jsonl"},
      {"--in names a projects root",
       {"in/-p/s1.jsonl"},
       {"--in", "<root>/in"},
       false,
       "in/-p/s1.jsonl"},
  };
  // A fresh harness per row keeps one row's files out of another's search.
  for (const auto& row : rows) {
    ProcessHarness h;
    for (const auto& f : row.files) put(h, f);
    Args args = {"digest", "--session", "s1"};
    for (auto a : row.extra) {
      // "<root>" is six characters long. It is replaced by this harness's root, so rows can name
      // paths before that root exists.
      if (a.starts_with("<root>")) a = h.root() + a.substr(6);
      args.push_back(a);
    }
    std::vector<std::pair<std::string, std::string>> env;
    if (row.env_config_dir) env.emplace_back("CLAUDE_CONFIG_DIR", h.root() + "/env");
    const auto r = h.run(args, "", env);
    EXPECT_EQ(r.exit_code, 0) << row.what << ": " << r.err;
    // The one record's text is the path put wrote, which shows which file was read.
    EXPECT_EQ(r.out, input_record(row.found)) << row.what;
  }
}

// A transcript under a session's subagents folder is found by its own id, and so is one directly
// in a project folder.
TEST(DigestProcess, SubagentTranscriptsAreFoundByTheDeepPass) {
  ProcessHarness h;
  put(h, "home/.claude/projects/-p/s1/subagents/agent-a1.jsonl");
  put(h, "home/.claude/projects/-p/agent-b2.jsonl");
  EXPECT_EQ(h.run({"digest", "--session", "agent-a1"}).out,
            input_record("home/.claude/projects/-p/s1/subagents/agent-a1.jsonl"));
  EXPECT_EQ(h.run({"digest", "--session", "agent-b2"}).out,
            input_record("home/.claude/projects/-p/agent-b2.jsonl"));
}

TEST(DigestProcess, RefusalsAndMisses) {
  ProcessHarness h;
  put(h, "home/.claude/projects/-p/s1.jsonl");
  put(h, "outside.jsonl");
  platform::create_dirs(h.path("elsewhere"));
  const char sep = platform::path_separator();
  // The home default root is joined with the system separator, as the search's diagnostic prints
  // it.
  const std::string home_projects = h.home() + sep + ".claude" + sep + "projects";
  const struct {
    Args args;
    int status;
    std::string err;  // a part of the one diagnostic line
  } rows[] = {
      {{"digest"}, 2, "missing --session"},
      {{"digest", "--session"}, 2, "missing --session"},
      {{"digest", "--session", "s1", "--bogus", "x"}, 2, "unknown arg: --bogus"},
      {{"digest", "--session", "../../outside"}, 2, "refused session id \"../../outside\""},
      {{"digest", "--session", "a/b"}, 2, "refused session id"},
      {{"digest", "--session", ".."}, 2, "refused session id"},
      {{"digest", "--session", "nobody"},
       1,
       "no transcript of session nobody in the projects folders of the Claude Code config roots "
       "searched: " +
           home_projects + "\n"},
      // A root with any backslash (a Windows temp folder) takes the system's separator below it.
      {{"digest", "--session", "nobody", "--config-dir", h.root() + "/cfg"},
       1,
       "searched: " + h.root() + "/cfg" + sep + "projects, " + home_projects + "\n"},
      // An --in that is no folder was meant as the transcript itself: no projects folder.
      {{"digest", "--session", "nobody", "--in", h.root() + "/gone.jsonl"},
       1,
       "searched: " + home_projects + "; --in " + h.root() +
           "/gone.jsonl names no transcript file (nothing is there)\n"},
      {{"digest", "--session", "nobody", "--in", h.path("elsewhere")},
       1,
       "searched: " + h.path("elsewhere") + ", " + home_projects + "\n"},
  };
  // Usage errors and refused ids exit 2, and a session found nowhere exits 1. Standard output
  // stays empty, and standard error is one prefixed line. The last check enforces the single line
  // by requiring the only newline to be the final character.
  for (const auto& row : rows) {
    const auto r = h.run(row.args);
    EXPECT_EQ(r.exit_code, row.status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("claude-kiv digest: ")) << r.err;
    EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // -h wins even with an unknown argument after it: usage goes to standard output and the exit
  // status is 0.
  const auto help = h.run({"digest", "-h", "--bogus"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out, digest::USAGE);
}

TEST(DigestProcess, ZeroInputNoticeGoesToStandardError) {
  ProcessHarness h;
  // As the search finds it: joined in the system's own style.
  const std::string log = h.home() + platform::native_separators("/.claude/projects/-p/s1.jsonl");
  // The parent is taken from the natively joined path, so the folder created is the one the search
  // looks in.
  platform::create_dirs(std::string(*util::parent_path(log)));
  const std::string caveat =
      R"({"type":"user","message":{"role":"user","content":"<local-command-caveat>c</local-command-caveat>"}})";
  // Two caveat-only turns: each counts as typed, and neither writes a record.
  platform::write_file_atomic(log, caveat + "\n" + caveat + "\n");
  const auto r = h.run({"digest", "--session", "s1"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  // The notice for entries 2, typed 2 and inputs 0 is the whole of standard error, followed by one
  // newline.
  EXPECT_EQ(r.err, *digest::zero_input_notice({2, 2, 0}, log) + "\n");
  // The log path inside the notice is the natively joined path the search found.
  EXPECT_NE(r.err.find("2 entries in " + log + " include 2 typed user turn(s)"), std::string::npos);
}

// What the core seals turns off: a delivery spilled to a file (the file the pointer names is
// read), and a line Node cut inside an emoji (read, not dropped, so it counts).
TEST(DigestProcess, SpilledDeliveriesAndCutEmojisAreInputs) {
  ProcessHarness h;
  // As the search finds it: joined in the system's own style.
  const std::string log = h.home() + platform::native_separators("/.claude/projects/-p/s1.jsonl");
  platform::create_dirs(std::string(*util::parent_path(log)));
  // The spill is written where the pointer's spilled_to attribute will name it.
  const std::string spill = h.path(".claude/zaru-drain-s1-1700000000000-42.txt");
  const std::string wake = "<zaru_wake>\nwire the branch\n</zaru_wake>";
  const std::string msgs = R"(<zaru_messages from="t" id="m7">body</zaru_messages>)";
  platform::write_file_atomic(spill, wake + "\n\n" + msgs);
  // The hook content is an overflow notice whose spilled_to names the spill file. Its text is
  // written out here by hand, not through a helper.
  util::Json pointer = {
      {"type", "attachment"},
      {"timestamp", "t2"},
      {"attachment",
       {{"type", "hook_success"},
        {"hookName", "UserPromptSubmit"},
        {"content",
         "<zaru_overflow bytes=\"9000\" cap=\"1800\" spilled_to=\"" + spill +
             "\">\nDelivery exceeded CC's additionalContext cap.\n</zaru_overflow>\n"}}}};
  // Three lines: a <wake/> stub at t1, the pointer hook at t2, and a user turn ending in a lone
  // high-surrogate escape.
  platform::write_file_atomic(
      log, R"({"type":"user","timestamp":"t1","message":{"role":"user","content":"<wake/>"}})"
           "\n" +
               util::dump_compact(pointer) +
               "\n"
               R"({"type":"user","message":{"role":"user","content":"cut \ud83d"}})"
               "\n");
  const auto r = h.run({"digest", "--session", "s1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Standard error is empty because inputs were written, so no zero-input notice is due.
  EXPECT_EQ(r.err, "");
  // The stub takes the spilled frames joined by a blank line and keeps its own time, t1. The cut
  // turn reads as U+FFFD.
  EXPECT_EQ(r.out, "{\"role\":\"input\",\"text\":" + util::dump_compact(wake + "\n\n" + msgs) +
                       ",\"ts\":\"t1\"}\n" + input_record("cut \xEF\xBF\xBD"));

  // A transcript whose only line was cut is still counted: the notice speaks.
  platform::write_file_atomic(
      log,
      R"({"type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"\ud83d"}]}})"
      "\n");
  const auto alone = h.run({"digest", "--session", "s1"});
  EXPECT_EQ(alone.out, "{\"role\":\"agent\",\"text\":\"\xEF\xBF\xBD\"}\n");
  // The single cut line is an entry with no typed turn, so the notice for entries 1, typed 0 and
  // inputs 0 is printed.
  EXPECT_EQ(alone.err, *digest::zero_input_notice({1, 0, 0}, log) + "\n");
}

// A spill file swept away (or a transcript copied without it): the pointer stands as the
// delivery's input, and standard error names the file that is gone.
TEST(DigestProcess, AGoneSpillFileLeavesItsPointerAsTheInputAndSaysSo) {
  ProcessHarness h;
  const std::string log = h.path(".claude/projects/-p/s1.jsonl");
  // Nothing is ever written at this path, so the pointer names a spill that is gone.
  const std::string spill = h.path(".claude/zaru-drain-s1-1700000000000-42.txt");
  const std::string pointer =
      "<zaru_overflow bytes=\"9000\" cap=\"1800\" spilled_to=\"" + spill +
      "\">\nDelivery exceeded CC's additionalContext cap.\n</zaru_overflow>";
  const util::Json hook = {
      {"type", "attachment"},
      {"timestamp", "t2"},
      {"attachment",
       {{"type", "hook_success"}, {"hookName", "UserPromptSubmit"}, {"content", pointer + "\n"}}}};
  testing_support::put_file(
      log,
      R"({"type":"user","timestamp":"t1","message":{"role":"user","content":"<msg from=\"brenn\"/>"}})"
      "\n" +
          util::dump_compact(hook) + "\n");
  const auto r = h.run({"digest", "--session", "s1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The pointer text, without its trailing newline, becomes the input with the stub's time t1. The
  // hook's t2 is not used.
  EXPECT_EQ(r.out,
            "{\"role\":\"input\",\"text\":" + util::dump_compact(pointer) + ",\"ts\":\"t1\"}\n");
  // Standard error carries only the gone-spill notice with the tool prefix. No zero-input notice
  // appears, since an input was written.
  EXPECT_EQ(r.err, "claude-kiv digest: " + digest::gone_spill_notice(spill) + "\n");
}

TEST(Digest, ArgumentsAndNotices) {
  const auto a = digest::parse_args({"--in", "/p/root", "--session", "sess-1"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a.value().session, "sess-1");
  EXPECT_EQ(a.value().in_path, "/p/root");
  const auto b = digest::parse_args({"--session", "s", "--config-dir", "/u/acct/.claude"});
  EXPECT_EQ(b.value().config_dir, "/u/acct/.claude");
  // A --session with no value after it leaves the session unset, even after an earlier one.
  EXPECT_EQ(digest::parse_args({"--session", "a", "--session"}).value().session, std::nullopt);
  // The word after --session is always taken as its value, even one that looks like a flag.
  EXPECT_EQ(digest::parse_args({"--session", "--in"}).value().session, "--in");
  EXPECT_EQ(digest::parse_args({"--session", "-h"}).value().session, "-h");
  // Arguments are read left to right: -h before an unknown argument gives help, and an unknown
  // argument first is the error.
  EXPECT_TRUE(digest::parse_args({"-h", "--bogus"}).value().help);
  EXPECT_EQ(digest::parse_args({"--bogus", "-h"}).error(), "unknown arg: --bogus");
  // Flags are matched case-sensitively.
  EXPECT_EQ(digest::parse_args({"--Session", "s"}).error(), "unknown arg: --Session");

  // No notice is given when an input was written, or when there were no entries at all.
  EXPECT_EQ(digest::zero_input_notice({1, 1, 1}, "/t.jsonl"), std::nullopt);
  EXPECT_EQ(digest::zero_input_notice({0, 0, 0}, "/t.jsonl"), std::nullopt);
  // With entries but no typed turn, the notice allows for an unprompted session. With typed turns
  // all suppressed, it calls the result an extraction fault.
  EXPECT_EQ(digest::zero_input_notice({1, 0, 0}, "/t.jsonl"),
            "claude-kiv digest: 1 entries in /t.jsonl but no typed user turn among them, so ZERO "
            "input records \xE2\x80\x94 consistent with a session that has not been prompted yet, "
            "and equally consistent with an extraction reading the wrong transcript. Reporting "
            "what was seen rather than exiting empty and quiet.");
  EXPECT_EQ(digest::zero_input_notice({2, 2, 0}, "/t.jsonl"),
            "claude-kiv digest: 2 entries in /t.jsonl include 2 typed user turn(s) but extraction "
            "emitted ZERO input records \xE2\x80\x94 every turn was suppressed. A turn seals off "
            "an extracted Input record, so this endpoint cannot seal (input_seq stays null) and "
            "its silence will read as an idle agent. This is an extraction fault, not an idle "
            "session.");
}

}  // namespace digest_run_test
