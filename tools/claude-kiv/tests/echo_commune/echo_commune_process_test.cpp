// `claude-kiv echo-commune` as the kiv core runs it, against the stand-in `claude`: where the
// transcript comes from, the prompt the summarizer is given, and what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "echo_commune/summarizer.h"
#include "platform/console_run.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "util/json.h"
#include "util/text.h"

namespace echo_commune_echo_commune_process_test {

using testing_support::ProcessHarness;
using Words = std::vector<std::string>;

const std::string DASH = " \xe2\x80\x94 ";
const std::string MARKER =
    "(echo-commune: no transcript located for session S-1 of corvi \xe2\x80\x94 no context delta "
    "captured for this reset)\n";

std::string fixture(const std::string& name) {
  return platform::read_file(std::string(CLAUDE_KIV_SOURCE_DIR) + "/tests/fixtures/" + name)
      .value_or("<missing fixture " + name + ">");
}

util::Json summarizer_rule(util::Json fields) {
  fields["tool"] = "claude";
  fields["args"] = {"-p"};
  return util::Json::array({fields});
}

class EchoCommuneProcess : public ::testing::Test {
 protected:
  testing_support::RunResult echo(const std::string& input, ProcessHarness::Env env = {}) {
    // The help probe, too, must not run out of time on a loaded machine (a test may set less).
    env.insert(env.begin(), {"CLAUDE_KIV_INNER_DEADLINE_S", "600"});
    return h_.run({"echo-commune", "--id", "corvi", "--session-id", "S-1"}, input, env);
  }
  // The summarizer runs the stand-in `claude` made, probes left out.
  std::vector<util::Json> runs() const {
    std::vector<util::Json> out;
    for (const auto& c : h_.calls()) {
      if (c["tool"] == "claude" && c["argv"] != util::Json{"--help"}) out.push_back(c);
    }
    return out;
  }
  void transcript(const std::string& text) {
    const std::string dir = h_.path(".claude/projects/-work-proj");
    platform::create_dirs(dir);
    ASSERT_TRUE(platform::write_file_atomic(dir + "/S-1.jsonl", text));
  }

  ProcessHarness h_;
};

TEST_F(EchoCommuneProcess, SummarisesTheTranscriptOnStandardInput) {
  h_.script(summarizer_rule({{"stdout", "<live-context>delta</live-context>\n"}}));
  const auto r = echo(
      fixture("echo-commune-tail.jsonl"),
      {{"KIV_ENDPOINT_ID", "corvi"}, {"QUOR_SESSION_ID", "sess-1"}, {"KIV_AGENT_ID", "agent-1"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "<live-context>delta</live-context>\n");
  EXPECT_EQ(r.err, "");
  const auto calls = runs();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["stdin"], fixture("echo-commune-prompt-corvi.txt"));
  EXPECT_EQ(calls[0]["argv"].get<Words>(),
            (Words{"-p", "--model", "sonnet", "--fallback-model", "opus", "--effort", "medium",
                   "--dangerously-skip-permissions", "--disable-slash-commands", "--tools", "Read",
                   "--settings", "{\"disableAllHooks\":true}"}));
  EXPECT_EQ(calls[0]["env"]["KIV_PSYCHE_TURN"], "1");
  for (const char* gone : {"KIV_ENDPOINT_ID", "QUOR_SESSION_ID", "KIV_AGENT_ID"}) {
    EXPECT_EQ(calls[0]["env"][gone], nullptr) << gone;
  }
}

// A deadline past the bound is refused with one line; the summarizer runs under the default.
TEST_F(EchoCommuneProcess, ADeadlinePastTheBoundIsRefusedWithOneLine) {
  h_.script(summarizer_rule({{"sleep_ms", 500}, {"stdout", "<live-context>delta</live-context>"}}));
  const auto r =
      echo(fixture("echo-commune-tail.jsonl"), {{"CLAUDE_KIV_INNER_DEADLINE_S", "9300000000"}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "<live-context>delta</live-context>");
  EXPECT_EQ(r.err,
            "claude-kiv echo-commune: CLAUDE_KIV_INNER_DEADLINE_S \"9300000000\" is not a whole "
            "number of seconds from 1 to 86400" +
                DASH + "the default of 600 s holds\n");
}

// Blank standard input, or one that holds no transcript line: the session's own transcript is
// looked for; none found is the marker, not a failure.
TEST_F(EchoCommuneProcess, LocatesTheTranscriptOrAnswersTheMarker) {
  const std::string not_json_note =
      "claude-kiv echo-commune: standard input holds no JSON line of "
      "a transcript" +
      DASH + "looking for the session's transcript instead\n";
  struct Row {
    std::string input;
    std::string err;
  };
  const std::vector<Row> rows = {{" \n\t\n", ""}, {"garbage\n\xff\xfe not json\n", not_json_note}};
  h_.script(util::Json::array(
      {util::Json{{"tool", "claude"}, {"args", {"--help"}}, {"stdout", "  --safe-mode\n"}},
       summarizer_rule({{"stdout", "delta"}})[0]}));
  for (const auto& row : rows) {
    platform::remove_tree(h_.path(".claude"));
    const std::size_t calls_before = h_.calls().size();
    const auto miss = echo(row.input);
    EXPECT_EQ(miss.exit_code, 0) << miss.err;
    EXPECT_EQ(miss.out, MARKER);
    EXPECT_EQ(miss.err, row.err);
    EXPECT_EQ(h_.calls().size(), calls_before);

    transcript(fixture("echo-commune-tail.jsonl"));
    const auto hit = echo(row.input);
    EXPECT_EQ(hit.exit_code, 0) << hit.err;
    EXPECT_EQ(hit.out, "delta");
    EXPECT_EQ(hit.err, row.err);
    const auto calls = runs();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["stdin"], fixture("echo-commune-prompt-corvi.txt"));
    EXPECT_EQ(calls.back()["argv"].back(), "--safe-mode");
  }
  // A session id that names no plain file is not searched for.
  const auto odd = h_.run({"echo-commune", "--id", "corvi", "--session-id", "../S-1"});
  EXPECT_EQ(odd.exit_code, 0);
  EXPECT_TRUE(
      util::starts_with(odd.out, "(echo-commune: no transcript located for session ../S-1"));
}

// Only the last bytes of a long transcript reach the prompt, starting at a whole line; a line the
// bound falls on is dropped whole, even one that starts right at it.
TEST_F(EchoCommuneProcess, TailBound) {
  h_.script(summarizer_rule({{"stdout", "delta"}}));
  const std::size_t line_size = 64;  // divides the bound
  ASSERT_EQ(echo_commune::TAIL_MAX % line_size, 0u);
  const std::size_t lines = echo_commune::TAIL_MAX / line_size + 100;
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = "{\"n\":" + std::to_string(i) + ",\"pad\":\"";
    line.append(line_size - line.size() - 3, 'x');
    text += line + "\"}\n";
  }
  const std::string want = text.substr(text.size() - echo_commune::TAIL_MAX + line_size);
  for (const bool from_file : {false, true}) {
    if (from_file) transcript(text);
    const auto r = echo(from_file ? "" : text);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto calls = runs();
    ASSERT_FALSE(calls.empty());
    const std::string prompt = calls.back()["stdin"].get<std::string>();
    EXPECT_TRUE(util::ends_with(prompt, "---- transcript tail ----\n" + want)) << from_file;
    EXPECT_EQ(prompt.size(), 1239 + 5 + want.size());
  }
}

TEST_F(EchoCommuneProcess, Failures) {
  const std::string tail = fixture("echo-commune-tail.jsonl");
  h_.script(summarizer_rule({{"stderr", "boom\n"}, {"exit", 1}}));
  const auto failed = echo(tail);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "claude-kiv echo-commune: the summarizer failed" + DASH +
                            "claude exited exit code: 1" + DASH + "inner stderr tail: boom" + DASH +
                            "inner stdout tail: <EMPTY>\n");

  const std::string empty = h_.root() + "/empty";
  platform::create_dirs(empty);
  const auto missing = echo(tail, {{"PATH", empty}});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            std::string("claude-kiv echo-commune: cannot run the summarizer: ") +
                (platform::is_windows() ? "cannot find claude.exe, .cmd or .bat on PATH"
                                        : "cannot find claude on PATH") +
                "\n");

  const auto bad = h_.run({"echo-commune", "--id", "corvi"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "claude-kiv echo-commune: missing --session-id\n");
}

}  // namespace echo_commune_echo_commune_process_test
