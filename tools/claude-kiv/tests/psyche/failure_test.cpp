/*
 * Checks how psyche handles a failed turn. classify_failure sorts a failed inner Claude Code turn
 * into SessionGone, AccountRefused or Generic, using the fresh flag and the two captured streams.
 * stream_tail flattens a captured stream and keeps only its end, so it fits inside one message
 * line. refusal_line and fail_line build the single-line messages that embed those tails. The
 * tables pin exact strings, signatures and exit codes, so any change to them must be made here as
 * well.
 */
#include "psyche/failure.h"

#include <gtest/gtest.h>

#include <string>

namespace psyche_failure_test {

using psyche::TurnFailure;

// Counts as a gone session only on standard error of a turn that was not fresh; the same text on
// standard output, or on a fresh turn, is Generic.
const std::string GONE = "No conversation found with session ID: x";
// Refusal text: it wins over GONE, is found on either stream and in any letter case, and applies
// even to a fresh turn.
const std::string SPEND = "You've hit your monthly spend limit";
const std::string ELLIPSIS = "\xe2\x80\xa6";

// Repeats s n times; with n of zero or less it returns an empty string.
std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PsycheFailure, Classification) {
  struct Row {
    bool fresh;
    std::string out;
    std::string err;
    TurnFailure want;
  };
  // Only the phrase in REFUSAL_SIGNATURES counts as an account refusal, so other account-sounding
  // words such as quota, rate limit, revoked or expired all stay Generic.
  const std::vector<Row> rows = {
      {false, "", GONE, TurnFailure::SessionGone},
      {false, "", "No conversation found with session ID: 00000000-0000-4000-8000-000000000000",
       TurnFailure::SessionGone},
      {true, "", GONE, TurnFailure::Generic},
      {false, GONE, "", TurnFailure::Generic},
      {false, SPEND, GONE, TurnFailure::AccountRefused},
      {false, "", SPEND, TurnFailure::AccountRefused},
      {true, SPEND, "", TurnFailure::AccountRefused},
      {false, "MONTHLY SPEND LIMIT reached", "", TurnFailure::AccountRefused},
      {false, "", "some other claude error", TurnFailure::Generic},
      {false, "partial psyche output", "", TurnFailure::Generic},
      {true, "", "", TurnFailure::Generic},
      {false, "", "", TurnFailure::Generic},
      {false, "revoked key", "", TurnFailure::Generic},
      {false, "quota exceeded", "", TurnFailure::Generic},
      {false, "rate limit", "", TurnFailure::Generic},
      {false, "expired credential", "", TurnFailure::Generic},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(psyche::classify_failure(r.fresh, r.out, r.err), r.want)
        << r.fresh << " [" << r.out << "] [" << r.err << "]";
  }
  // Exactly one signature exists, which is why the quota and credential rows above fall through to
  // Generic.
  EXPECT_EQ(psyche::REFUSAL_SIGNATURES.size(), 1u);
  EXPECT_EQ(psyche::REFUSAL_SIGNATURES[0], "spend limit");
  // 95 and 96 are the exit codes the caller tells apart; GENERIC_FAIL_EXIT must differ from both
  // of them and from success.
  EXPECT_EQ(psyche::SESSION_GONE_EXIT, 95);
  EXPECT_EQ(psyche::ACCOUNT_REFUSED_EXIT, 96);
  EXPECT_NE(psyche::GENERIC_FAIL_EXIT, 95);
  EXPECT_NE(psyche::GENERIC_FAIL_EXIT, 96);
  EXPECT_NE(psyche::GENERIC_FAIL_EXIT, 0);
}

TEST(PsycheFailure, StreamTail) {
  // Two bytes per repetition in the source literal, while ELLIPSIS is three; the cap rows below
  // depend on these sizes.
  const std::string e = "\xc3\xa9";
  const std::string many_e = times(e, 400);
  const std::string last_words = std::string(2000, 'x') + "DECISIVE-LAST-WORDS";
  struct Row {
    std::string captured;
    std::size_t cap;
    std::string want;
  };
  // cap bounds the kept tail in bytes, rounded down to whole characters, and the marker is not
  // counted against it. With cap 7 and two-byte repetitions, 6 bytes (3 characters) are kept; with
  // cap 1, only the marker remains. Whitespace runs collapse to one space and are trimmed, so "abc
  // def" with cap 4 keeps "def". A blank capture gives <EMPTY>, and a stray invalid byte comes out
  // replaced.
  const std::vector<Row> rows = {
      {"", 500, "<EMPTY>"},
      {"  \n\t \r\n", 500, "<EMPTY>"},
      {"first line\n  second line\r\n\tthird", 500, "first line second line third"},
      {many_e, 1, ELLIPSIS},
      {many_e, 7, ELLIPSIS + times(e, 3)},
      {many_e, 51, ELLIPSIS + times(e, 25)},
      {many_e, 99, ELLIPSIS + times(e, 49)},
      {many_e, 501, ELLIPSIS + times(e, 250)},
      {last_words, 50, ELLIPSIS + std::string(31, 'x') + "DECISIVE-LAST-WORDS"},
      {"short", 500, "short"},
      {"API Error \xc2\xb7 You've hit your monthly spend limit\n\xc2\xb7 resets at noon", 500,
       "API Error \xc2\xb7 You've hit your monthly spend limit \xc2\xb7 resets at noon"},
      {"bad \xff byte", 500, "bad \xef\xbf\xbd byte"},
      {"abc def", 4, ELLIPSIS + "def"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(psyche::stream_tail(r.captured, r.cap), r.want) << r.captured.substr(0, 40);
  }
  // 53 is the 3-byte marker plus the 50 bytes kept: 31 x characters and the 19 bytes of
  // DECISIVE-LAST-WORDS.
  EXPECT_EQ(psyche::stream_tail(last_words, 50).size(), 53u);
}

TEST(PsycheFailure, ContractLines) {
  const std::string detail =
      "claude exited exit code: 1 \xe2\x80\x94 inner stderr tail: <EMPTY> \xe2\x80\x94 inner "
      "stdout tail: You've hit your monthly spend limit";
  // The refusal message carries the detail text unchanged after the exit 96 notice.
  const std::string refused = psyche::refusal_line("brenn-psyche", detail);
  EXPECT_EQ(refused,
            "PSYCHE_TURN_REFUSED:brenn-psyche: the inner Claude Code session was REFUSED for "
            "account/credential reasons \xe2\x80\x94 this is an OUTAGE, not a fault: the session "
            "and its custody are healthy, nothing is reseeded, and the turn would have succeeded "
            "on a working account. A PERSON must clear it on the account this psyche's Claude "
            "Code config dir bills against. Retrying until then changes nothing. exit 96 "
            "\xe2\x80\x94 " +
                detail);
  // A refusal must never also match the generic failure prefix, or a reader of the line would
  // treat an outage as a fault.
  EXPECT_EQ(refused.find("PSYCHE_TURN_FAIL"), std::string::npos);

  const std::string fail = psyche::fail_line(
      "brenn-psyche",
      "claude exited exit code: 1 \xe2\x80\x94 inner stderr tail: boom: auth expired");
  EXPECT_EQ(fail,
            "PSYCHE_TURN_FAIL:brenn-psyche: claude exited exit code: 1 \xe2\x80\x94 inner stderr "
            "tail: boom: auth expired \xe2\x80\x94 exiting nonzero (keep custody); the daemon owns "
            "retry/reseed (no internal retry)");

  const std::string json_out =
      R"({"type":"error","message":"No conversation found with session ID: x"})";
  // Built from real stream_tail results, so an empty stderr shows as <EMPTY> inside the composed
  // message.
  const std::string tails =
      "claude exited exit code: 1 \xe2\x80\x94 inner stderr tail: " + psyche::stream_tail("", 500) +
      " \xe2\x80\x94 inner stdout tail: " + psyche::stream_tail(json_out, 500);
  const std::string with_tails = psyche::fail_line("brenn-psyche", tails);
  EXPECT_NE(with_tails.find("inner stderr tail: <EMPTY>"), std::string::npos);
  EXPECT_NE(with_tails.find("No conversation found"), std::string::npos);
  // Each contract message stays on a single line, which holds because embedded tails have already
  // been flattened by stream_tail.
  for (const auto& line : {refused, fail, with_tails}) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
  }
}

}  // namespace psyche_failure_test
