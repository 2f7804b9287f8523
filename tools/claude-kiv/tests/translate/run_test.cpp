// The translate subcommand as the core drives it: a real process, lines in, answers out.
#include "translate/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "support/harness.h"
#include "translate/event_lines.h"

namespace translate_run_test {

using namespace translate_test;

// The answer expected for a wake_arm directive that comes from this endpoint's own id, as
// TheLatestInitNamesTheEndpoint shows; it is built once with the harness's typed().
const std::string CLEAR = typed("/clear");
// Written to stderr whenever a delivery cannot be parked, and that delivery is then typed whole
// instead of as a stub; the expected text must match byte for byte.
const std::string PARK_FAILED =
    "claude-kiv translate: msg park FAILED \xE2\x80\x94 falling back to full typing\n";

// Ends every item with a newline, as the core does, so {"a","b"} gives "a\nb\n" and an empty list
// gives an empty input.
std::string lines(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) out += l + "\n";
  return out;
}

// The park files of a folder in arrival order (beside them lies the naming record).
std::vector<std::string> sorted_names(const std::string& dir) {
  return msg_park::park_files_in_order(platform::list_dir(dir));
}

// A bad command line ends the run with status 2 before any input is read, and nothing at all
// reaches stdout; an unknown flag and --id without its value are both treated this way.
TEST(TranslateRun, BadArgumentsStopWithStatus2) {
  testing_support::ProcessHarness h;
  const auto unknown = h.run({"translate", "--bogus"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err, "claude-kiv translate: unknown arg: \"--bogus\"\n");
  EXPECT_EQ(unknown.out, "");
  const auto no_value = h.run({"translate", "--id"});
  EXPECT_EQ(no_value.exit_code, 2);
  EXPECT_EQ(no_value.err, "claude-kiv translate: --id expects a value\n");
}

// A line nested past the readers' limit is told as such, whole or not, but 512 levels are read.
TEST(TranslateRun, ALineThatIsNotJsonIsReportedAndSkipped) {
  testing_support::ProcessHarness h;
  const std::string deepest = std::string(512, '[') + std::string(512, ']');
  const std::string too_deep = std::string(600, '[') + std::string(600, ']');
  const auto r = h.run({"translate", "--id", "tavo"},
                       lines({"not json", "", too_deep, std::string(513, '['),
                              "{\"x\":" + deepest + ",", deepest, R"({"type":"event"})"}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "claude-kiv translate: input line 1 is not valid JSON; skipped\n"
            "claude-kiv translate: input line 2 is not valid JSON; skipped\n"
            "claude-kiv translate: input line 3 is nested deeper than 512 levels; skipped\n"
            "claude-kiv translate: input line 4 is nested deeper than 512 levels; skipped\n"
            "claude-kiv translate: input line 5 is nested deeper than 512 levels; skipped\n");
  EXPECT_EQ(r.out, answer({C()}) + "\n");
}

// A line past the cap, whole or without end, is told at once and skipped; memory stays bounded.
TEST(TranslateRun, ALinePastTheCapIsReportedAndSkipped) {
  testing_support::ProcessHarness h;
  const std::string too_long = "claude-kiv translate: input line 1 is longer than " +
                               std::to_string(translate::INPUT_LINE_CAP) + " bytes; skipped\n";
  // One byte over the cap, followed by a valid event line; that line must still be answered, so
  // reading picks up again at the next newline after the overlong line.
  std::string input(translate::INPUT_LINE_CAP + 1, ' ');
  input += "\n{\"type\":\"event\"}\n";
  const auto r = h.run({"translate", "--id", "tavo"}, input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, too_long);
  EXPECT_EQ(r.out, answer({C()}) + "\n");
  // The endless-input half needs /bin/sh and /dev/zero, so it runs only where the executable has
  // no ".exe" suffix.
  if (testing_support::exe_suffix() == ".exe") return;
  // An input without end: one line, and the run goes on reading until the core ends it. It is
  // ended here once it has said so (or after five minutes: a loaded sanitizer run is slow), and
  // must still be running then.
  auto spec = h.spec({});
  const std::string err_file = h.root() + "/endless-err";
  // In the script, $0 is translate's path and $1 the stderr file. Translate reads /dev/zero, a
  // line that never ends, in the background, and the script polls every 0.05 s for at most 6000
  // rounds (6000 × 0.05 = 300 s) until stderr is non-empty. kill -9 succeeds only if the process
  // is still alive, and only then does the script print "running".
  spec.args = {"-c",
               "\"$0\" translate --id tavo </dev/zero 2>\"$1\" & p=$!; i=0; "
               "while [ ! -s \"$1\" ] && [ $i -lt 6000 ]; do /bin/sleep 0.05; i=$((i+1)); done; "
               "if kill -9 $p; then echo running; fi; wait $p 2>/dev/null; exit 0",
               spec.program, err_file};
  // Must come after args is set, because args takes the old spec.program as $0 before it is
  // replaced by the shell.
  spec.program = "/bin/sh";
  const auto endless = platform::run_process(spec);
  EXPECT_EQ(endless.out, "running\n") << endless.err;
  // The report must appear exactly once and before the line ends, since the process is killed
  // without ever having seen a newline.
  EXPECT_EQ(platform::read_file(err_file), too_long);
}

// The second envelope has surrounding spaces and a CRLF, and the third holds two EVENT elements.
// Each one is parked byte for byte, and its stub carries only the from attribute, under the msg
// tag even for the alarm type.
TEST(TranslateRun, DeliveriesParkWholeInArrivalOrderAndOnlyStubsAreTyped) {
  testing_support::ProcessHarness h;
  const std::vector<std::string> envelopes = {
      "<EVENT type=\"msg\" from=\"brenn\">a long body that must never ride the input box</EVENT>",
      "  <EVENT type=\"msg\" from=\"kit\">line one\r\nline two</EVENT>  \r\n",
      "<EVENT type=\"alarm\" from=\"brenn\">third</EVENT><EVENT from=\"x\">more</EVENT>",
  };
  std::vector<std::string> input;
  for (const auto& e : envelopes) input.push_back(event_line(e));
  const auto r = h.run({"translate", "--id", "tavo"}, lines(input));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, lines({typed("<msg from=\"brenn\"/>"), typed("<msg from=\"kit\"/>"),
                          typed("<msg from=\"brenn\"/>")}));
  // The body itself must never reach the typed output; only the stub is typed.
  EXPECT_EQ(r.out.find("long body"), std::string::npos);

  const std::string dir = msg_park::park_folder(h.home(), "tavo");
  const auto names = sorted_names(dir);
  // One park file for each delivery, and the arrival order from sorted_names lines file i up with
  // envelope i.
  ASSERT_EQ(names.size(), envelopes.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(names[i].ends_with(".park"));
    EXPECT_EQ(platform::read_file(dir + "/" + names[i]), envelopes[i]);
  }
}

// Several translate processes of one endpoint park at once: their clocks and numbers collide,
// and still every delivery lies whole in its own park file.
TEST(TranslateRun, ParallelProcessesOfOneEndpointReplaceNoParkFile) {
  testing_support::ProcessHarness h;
  // 4 processes × 25 deliveries give 100 park files, all written into one endpoint's folder at the
  // same time.
  constexpr int PROCESSES = 4;
  constexpr int EACH = 25;
  std::vector<std::string> expected;
  std::vector<std::thread> runs;
  std::vector<testing_support::RunResult> results(PROCESSES);
  for (int p = 0; p < PROCESSES; ++p) {
    std::vector<std::string> input;
    for (int i = 0; i < EACH; ++i) {
      expected.push_back("<EVENT type=\"msg\" from=\"p" + std::to_string(p) + "\">delivery " +
                         std::to_string(i) + "</EVENT>");
      input.push_back(event_line(expected.back()));
    }
    // Each thread gets its own copy of its input, because input goes out of scope when the loop
    // ends. Each thread writes only its own results slot, while all threads share the harness by
    // reference, so h.run has to cope with being called concurrently.
    runs.emplace_back([&h, &results, p, text = lines(input)] {
      results[p] = h.run({"translate", "--id", "tavo"}, text);
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& r : results) EXPECT_EQ(r.err, "");
  const std::string dir = msg_park::park_folder(h.home(), "tavo");
  std::vector<std::string> parked;
  for (const auto& name : sorted_names(dir))
    parked.push_back(*platform::read_file(dir + "/" + name));
  // Deliveries from different processes interleave in no fixed order, so both sides are sorted. An
  // equal result then shows that no delivery was lost, duplicated or replaced by another.
  std::sort(parked.begin(), parked.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(parked, expected);
}

TEST(TranslateRun, AFailedParkTypesTheDeliveryInFull) {
  testing_support::ProcessHarness h;
  // HOME points at a regular file, so no park folder can be created beneath it.
  const std::string not_a_folder = h.root() + "/home-is-a-file";
  ASSERT_TRUE(platform::write_file_atomic(not_a_folder, "x"));
  const std::string envelope = "<EVENT type=\"msg\" from=\"brenn\">precious</EVENT>";
  const auto r =
      h.run({"translate", "--id", "tavo"}, lines({event_line(envelope)}), {{"HOME", not_a_folder}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, PARK_FAILED);
  // The full form puts the body on its own line between the opening and closing tags.
  EXPECT_EQ(r.out, lines({typed("<EVENT type=\"msg\" from=\"brenn\">\nprecious\n</EVENT>")}));
}

// With nobody reading the answers nothing can be typed: translate stops and says so, and what it
// parked stays for the hook.
TEST(TranslateRun, AFailedAnswerWriteStopsTheRun) {
  // Writing to /dev/full fails on every write, which stands in for a reader that takes no answers.
  if (testing_support::exe_suffix() == ".exe") GTEST_SKIP() << "needs /dev/full";
  testing_support::ProcessHarness h;
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  // exec makes the exit status that is reported translate's own and not the shell's.
  spec.args = {"-c", "exec \"$0\" translate --id tavo >/dev/full",
               testing_support::claude_kiv_path()};
  spec.env_set = {{"HOME", h.home()}};
  const std::string envelope = "<EVENT type=\"msg\" from=\"brenn\">precious</EVENT>";
  // Two deliveries are sent, but the run stops when the answer to the first one fails. Only one
  // file is parked, which also shows that parking happens before the answer is written.
  spec.stdin_text = lines({event_line(envelope), event_line(envelope)});
  const auto r = platform::run_process(spec);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.err, "claude-kiv translate: cannot write the answer to input line 1; stopped\n");
  const auto parked = sorted_names(h.path(".kiv-claude/msgpark/tavo"));
  EXPECT_EQ(parked.size(), 1u);
}

// A field translate does not read never costs the line.
TEST(TranslateRun, ANumberOutOfRangeDoesNotCostTheLine) {
  testing_support::ProcessHarness h;
  // seq overflows a double but is a field translate does not read, so the line is answered with
  // nothing written to stderr.
  const auto r = h.run({"translate", "--id", "tavo"},
                       R"({"type":"event","seq":1e400,"envelope":"<EVENT from=\"a\">x</EVENT>"})"
                       "\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("ctrl+s"), std::string::npos) << r.out;
}

TEST(TranslateRun, WithoutAnIdNothingParksAndNoDirectiveActs) {
  testing_support::ProcessHarness h;
  const std::string envelope = "<EVENT type=\"msg\" from=\"brenn\">precious</EVENT>";
  const std::string arm = directive_frame(R"({"wake_arm":"v1"})", "");
  // With an empty --id and an init whose endpoint_id is also empty, nothing can be parked. A
  // wake_arm from source "" is still refused, so an empty source never counts as matching an empty
  // id.
  const auto r =
      h.run({"translate", "--id", ""},
            lines({event_line(envelope), R"({"type":"init","endpoint_id":""})", event_line(arm)}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, lines({typed("<EVENT type=\"msg\" from=\"brenn\">\nprecious\n</EVENT>"),
                          typed("<EVENT type=\"msg\" from=\"\" json=\"{&quot;wake_arm&quot;:&quot;"
                                "v1&quot;}\">\ncheckpoint\n</EVENT>")}));
  EXPECT_EQ(r.err,
            PARK_FAILED +
                "claude-kiv translate: REFUSED the wake_arm directive from \"\" \xE2\x80\x94 "
                "only this endpoint's own hook may send it; delivered as a message\n");
  // Not even the top-level state folder is created when there is no id.
  EXPECT_FALSE(platform::exists(h.home() + "/.kiv-claude"));
}

TEST(TranslateRun, TheLatestInitNamesTheEndpoint) {
  testing_support::ProcessHarness h;
  const std::string arm = event_line(directive_frame(R"({"wake_arm":"v1"})", "tavo"));
  // There is no --id, so each init sets the endpoint. The empty init leaves the endpoint
  // unchanged, so the second arm still gives CLEAR. After the third init, the arm's source no
  // longer matches, so it is parked under the new endpoint's folder and typed as a stub.
  const auto r = h.run({"translate"}, lines({
                                          R"({"type":"init","endpoint_id":"tavo","node":"N"})",
                                          arm,
                                          R"({"type":"init","endpoint_id":""})",
                                          arm,
                                          R"({"type":"init","endpoint_id":"kit"})",
                                          arm,
                                      }));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, lines({CLEAR, CLEAR, typed("<msg from=\"tavo\"/>")}));
  EXPECT_EQ(sorted_names(msg_park::park_folder(h.home(), "kit")).size(), 1u);
}

TEST(TranslateRun, APeerCannotMakeTheSessionTypeADirective) {
  testing_support::ProcessHarness h;
  // Both directives come from a source other than this endpoint. The wake_arm is refused and
  // parked as a message stub. The full_inject is typed in full as a message with its JSON in an
  // attribute, and it gets no stderr report.
  const auto r = h.run({"translate", "--id", "tavo"},
                       lines({event_line(directive_frame(R"({"wake_arm":"v1"})", "mallory")),
                              event_line(directive_frame(R"({"full_inject":"v1"})", "mallory"))}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, lines({typed("<msg from=\"mallory\"/>"),
                          typed("<EVENT type=\"msg\" from=\"mallory\" json=\"{&quot;full_inject&"
                                "quot;:&quot;v1&quot;}\">\ncheckpoint\n</EVENT>")}));
  EXPECT_EQ(
      r.err,
      "claude-kiv translate: REFUSED the wake_arm directive from \"mallory\" \xE2\x80\x94 only "
      "this endpoint's own hook may send it; delivered as a message\n");
}

// The core waits for each answer before it writes the next line: nothing may sit in a buffer.
TEST(TranslateRun, EachLineIsAnsweredBeforeTheNextIsWritten) {
  testing_support::ProcessHarness h;
  platform::ProcessSpec spec;
  spec.program = testing_support::claude_kiv_path();
  spec.args = {"translate", "--id", "tavo"};
  // Both variables are set, so the park folder lands under the harness home whichever of them the
  // platform reads.
  spec.env_set = {{"HOME", h.home()}, {"USERPROFILE", h.home()}};
  platform::Child child(spec);
  ASSERT_TRUE(child.started()) << child.start_error();
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    // Even-numbered deliveries have type and from and are parked as stubs; odd-numbered ones have
    // neither and are typed in full. 100 rounds therefore give 50 park files.
    const bool parks = i % 2 == 0;
    const std::string body = "message " + std::to_string(i);
    const std::string envelope = parks ? "<EVENT type=\"msg\" from=\"brenn\">" + body + "</EVENT>"
                                       : "<EVENT>" + body + "</EVENT>";
    ASSERT_TRUE(child.write(event_line(envelope) + "\n"));
    std::string got;
    // An answer held back in an output buffer would make this wait time out, because the next line
    // is only written once this answer has been read.
    ASSERT_TRUE(child.read_line(got, 20000));
    EXPECT_EQ(got,
              parks ? typed("<msg from=\"brenn\"/>") : typed("<EVENT>\n" + body + "\n</EVENT>"));
  }
  std::string rest, err;
  // After 100 answers, nothing more remains on stdout, nothing was written to stderr, and the exit
  // status is 0.
  EXPECT_EQ(child.finish(rest, err), 0);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(err, "");
  EXPECT_EQ(sorted_names(msg_park::park_folder(h.home(), "tavo")).size(), 50u);
}

}  // namespace translate_run_test
