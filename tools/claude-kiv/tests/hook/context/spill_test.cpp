/*
 * Tests the spill helpers that handle a delivery too large for the context cap. spill_path builds
 * a per-session file name under {home}/.claude from the home, the session id, the clock and the
 * pid. spill_stem recovers the session part of such a name, and prior_spill_notice words a notice
 * about earlier spills. The fitted functions trim that notice so it fits a byte budget or a
 * pointer cap. They are checked against the naive loops below, which try every candidate from the
 * most named paths down to none.
 */
#include "hook/context/spill.h"

#include <gtest/gtest.h>

#include "hook/base/context_envelope.h"
#include "platform/platform.h"
#include "support/recording_env.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"

namespace hook_context_spill_test {

using testing_support::RecordingEnv;

// Builds n fake prior spill paths, oldest first, with clocks one millisecond apart and pid 42: for
// n = 2 the clocks are 1700000000000 and 1700000000001.
std::vector<std::string> priors_of(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back("/h/.claude/zaru-drain-s-" + std::to_string(1700000000000 + i) + "-42.txt");
  }
  return out;
}

// The fitting loops as stated, building every candidate: the fast versions must agree.
std::string naive_notice_fitted(const std::vector<std::string>& priors, std::size_t budget) {
  const std::size_t n = priors.size();
  // The post-decrement runs the body with k = n, n-1, …, 0, so the oldest k paths are named and
  // the other n-k are only counted: for n = 3 the tries are 3/0, 2/1, 1/2 and 0/3.
  for (std::size_t k = n + 1; k-- > 0;) {
    auto notice = hook::prior_spill_notice(std::span(priors).first(k), n - k);
    if (notice.size() <= budget) return notice;
  }
  // Reached only when even the count-only notice is over budget: that same notice is returned
  // anyway, so the result can exceed the budget, as the budget-40 case below expects.
  return hook::prior_spill_notice({}, n);
}

// Like naive_notice_fitted, but each candidate notice is wrapped by the given pointer function and
// the whole pointer is measured against cap, so any JSON escaping the wrapper adds counts too.
template <class Pointer>
std::string naive_pointer(const std::vector<std::string>& priors, std::size_t cap, std::size_t len,
                          const std::string& path, Pointer pointer) {
  const std::size_t n = priors.size();
  for (std::size_t k = n + 1; k-- > 0;) {
    auto p = pointer(len, cap, path, hook::prior_spill_notice(std::span(priors).first(k), n - k));
    if (p.size() <= cap) return p;
  }
  // If no notice fits, the pointer with an empty notice is returned even when it is longer than
  // cap.
  return pointer(len, cap, path, "");
}

TEST(Spill, PathNamesHomeSessionClockAndPid) {
  struct Row {
    std::string home, sid;
    hook::Millis now;
    std::uint32_t pid;
    std::string want;
  };
  // The file lies in {home}/.claude: a home written with forward slashes alone keeps them, and
  // the file's name is joined in the system's own style.
  const std::string s(1, platform::path_separator());
  // The home in most rows is written with forward slashes, so only the final separator depends on
  // the platform.
  const std::string h = "/h/.claude" + s;
  // An empty id becomes "unknown". In these rows, lowercase letters, digits, '-', '_' and '.' are
  // kept, and every other byte becomes '+' and two uppercase hex digits: 'X' gives +58, '/' gives
  // +2F, '\' gives +5C, a space gives +20, and each UTF-8 byte is encoded separately.
  const std::vector<Row> rows = {
      {"/h", "s", 2, 4242, h + "zaru-drain-s-2-4242.txt"},
      {"/h", "", 1700000000000, 7, h + "zaru-drain-unknown-1700000000000-7.txt"},
      {"C:\\Users\\t", "0d9f6c1e-7a4b_X", 5, 6,
       "C:\\Users\\t" + s + ".claude" + s + "zaru-drain-0d9f6c1e-7a4b_+58-5-6.txt"},
      // A session id never carries a path into the file name.
      {"/h", "../../etc/x", 1, 2, h + "zaru-drain-..+2F..+2Fetc+2Fx-1-2.txt"},
      {"/h", "a\\b c\xC3\xA9", 1, 2, h + "zaru-drain-a+5Cb+20c+C3+A9-1-2.txt"},
  };
  for (const auto& r : rows) {
    RecordingEnv env;
    env.home_value = r.home;
    env.now = r.now;
    env.pid_value = r.pid;
    EXPECT_EQ(hook::spill_path(env, r.sid), r.want);
    // Building the path has no side effects: nothing is written or recorded.
    EXPECT_TRUE(env.effects.empty());
  }
}

// Two spills of one session differ by their clock and share the stem that finds them later.
TEST(Spill, SpillsOfOneSessionShareTheirStem) {
  const std::string sid = "0d9f6c1e-7a4b-4c2e-9f00-5b1d2e3f4a5b";
  std::vector<std::string> names;
  // The two clocks are one millisecond apart, so the names can differ only in their clock field.
  for (hook::Millis now : {1700000000000ull, 1700000000001ull}) {
    RecordingEnv env;
    env.now = now;
    const std::string path = hook::spill_path(env, sid);
    names.push_back(std::string(util::file_name_of(path)));
  }
  EXPECT_NE(names[0], names[1]);
  for (const auto& name : names) {
    EXPECT_TRUE(util::ends_with(name, ".txt")) << name;
    // The stem keeps the dashes inside the session id, so spill_stem must cut the trailing clock
    // and pid fields rather than split at the first dash after the prefix.
    EXPECT_EQ(hook::spill_stem(name), "zaru-drain-" + sid + "-") << name;
  }
}

TEST(Spill, StemOfAFileName) {
  // In these rows the stem is the name without ".txt" and its last two dash fields, with the
  // trailing dash kept. The rest must begin with "zaru-drain-", and an empty session id
  // ("zaru-drain--") is still accepted.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"zaru-drain-s-1-1784985000000-4242.txt", "zaru-drain-s-1-"},
      {"zaru-drain-s-1784985000000-4242.txt", "zaru-drain-s-"},
      {"zaru-drain-0d9f6c1e-7a4b-4c2e-1-2.txt", "zaru-drain-0d9f6c1e-7a4b-4c2e-"},
      {"zaru-drain-unknown-1-2.txt", "zaru-drain-unknown-"},
      {"zaru-drain--1-2.txt", "zaru-drain--"},
      {"zaru-drain-1-2.txt", std::nullopt},  // the rest "zaru-drain" lacks its dash
      {"notes.txt", std::nullopt},
      {"some-other-file.txt", std::nullopt},
      {"-x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, want] : rows) EXPECT_EQ(hook::spill_stem(name), want) << name;
}

TEST(Spill, PriorNotices) {
  const std::string one = "/h/.claude/zaru-drain-s-1-1.txt";
  const std::string two = "/h/.claude/zaru-drain-s-2-1.txt";
  struct Row {
    std::vector<std::string> named;
    std::size_t omitted;
    std::string want;
  };
  // Every non-empty notice starts with a newline. The count covers both named and omitted paths: 1
  // named plus 3 omitted gives "4". A single named path uses the singular form, and the count-only
  // form stays plural even for 1.
  const std::vector<Row> rows = {
      {{}, 0, ""},
      {{one},
       0,
       "\nAn earlier delivery in this session also spilled to a file you may not have read yet: "
       "/h/.claude/zaru-drain-s-1-1.txt. Read it too if you have not."},
      {{one, two},
       0,
       "\n2 earlier deliveries in this session also spilled to files you may not have read yet: "
       "/h/.claude/zaru-drain-s-1-1.txt, /h/.claude/zaru-drain-s-2-1.txt. Read any you have "
       "not."},
      {{one},
       3,
       "\n4 earlier deliveries in this session also spilled to files you may not have read yet: "
       "/h/.claude/zaru-drain-s-1-1.txt (+3 more not listed here — `ls ~/.claude/zaru-drain-*` "
       "for the full set). Read any you have not."},
      {{},
       1,
       "\n1 earlier deliveries in this session also spilled to files you may not have read yet "
       "— the paths did not fit this notice; list them with `ls ~/.claude/zaru-drain-*` and "
       "read any you have not."},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::prior_spill_notice(r.named, r.omitted), r.want);
  }
}

TEST(Spill, FittedNoticeNamesTheOldestAndKeepsTheCount) {
  const auto nine = priors_of(9);
  // Nine paths cannot all fit in 300 bytes, so the oldest are named, the newest is dropped, and
  // the count still says 9.
  const auto fitted = hook::priors_notice_fitted(nine, 300);
  EXPECT_LE(fitted.size(), 300u);
  EXPECT_NE(fitted.find("9 earlier deliveries"), std::string::npos);
  EXPECT_NE(fitted.find(nine.front()), std::string::npos);
  EXPECT_EQ(fitted.find(nine.back()), std::string::npos);

  // Forty bytes is below the count-only notice's own length, so that notice is returned over
  // budget.
  const auto count_only = hook::priors_notice_fitted(nine, 40);
  EXPECT_GT(count_only.size(), 40u);
  EXPECT_NE(count_only.find("9 earlier deliveries"), std::string::npos);
  EXPECT_NE(count_only.find("ls ~/.claude/zaru-drain-*"), std::string::npos);
  EXPECT_EQ(hook::priors_notice_fitted({}, 0), "");

  for (std::size_t n : {0, 1, 2, 9, 40}) {
    const auto priors = priors_of(n);
    // Budgets run 0, 11, …, 1991 for each path count, so every trimming step is compared with the
    // naive loop.
    for (std::size_t budget = 0; budget <= 2000; budget += 11) {
      ASSERT_EQ(hook::priors_notice_fitted(priors, budget), naive_notice_fitted(priors, budget))
          << n << " priors, budget " << budget;
    }
  }
}

TEST(Spill, PointerTexts) {
  // The notice argument lands between the body and the closing tag, and the byte count and cap
  // appear both as attributes and in the prose.
  EXPECT_EQ(hook::overflow_pointer_text(10, 1800, "/h/.claude/zaru-drain-s-2-4242.txt", "\nN."),
            "<zaru_overflow bytes=\"10\" cap=\"1800\" "
            "spilled_to=\"/h/.claude/zaru-drain-s-2-4242.txt\">\nDelivery exceeded CC's "
            "additionalContext cap. The full content (skill instructions and/or 10 message "
            "bytes) was written to the file above — read it now to see everything; it is NOT "
            "inlined here to avoid silently dropping a message.\nN.\n</zaru_overflow>\n");
  // The envelope carries this inner text, without the trailing newline, as the PreToolUse
  // additionalContext.
  const std::string inner =
      "<zaru_overflow bytes=\"10\" cap=\"1800\" spilled_to=\"/h/x.txt\">\nDelivery exceeded CC's "
      "additionalContext cap. The full content (10 message bytes) was written to the file above "
      "— read it now to see everything; it is NOT inlined here to avoid silently dropping a "
      "message.\n</zaru_overflow>";
  const std::string line = hook::overflow_pointer_envelope(10, 1800, "/h/x.txt", "");
  EXPECT_EQ(line, hook::pretool_envelope(inner));
  const auto json = util::parse_json(line);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["hookSpecificOutput"]["additionalContext"], inner);

  // The body is inlined between a header, which carries the byte count and the path that could not
  // be written, and the closing tag.
  EXPECT_EQ(hook::spill_unwritable_text(5000, "/h/x.txt", "BODY"),
            "<zaru_spill_unwritable bytes=\"5000\" spill_path=\"/h/x.txt\">\nThe overflow file "
            "could NOT be written, so there is no file to read. As much of the delivery as fits "
            "is inlined below; anything past the cut is recoverable ONLY from the spool "
            "(`zizuded/<your-endpoint-id>/spool.db`, `messages` table) — treat it as a message "
            "you have only partially received.\nBODY\n</zaru_spill_unwritable>\n");
}

TEST(Spill, FittedPointersStayWithinTheCap) {
  const std::string path = "/h/.claude/zaru-drain-s-1800000000000-42.txt";
  const auto one = priors_of(1);
  // With one prior and a cap of 1800, the notice fits whole and follows the spilled_to attribute.
  const auto with_one = hook::fit_overflow_pointer(one, 1800, 10, path);
  const auto at = with_one.find("spilled_to=\"" + path + "\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(with_one.find("\nAn earlier delivery"), at);
  EXPECT_NE(with_one.find(one[0]), std::string::npos);
  // In the pretool form the notice must survive JSON decoding unchanged.
  const auto enveloped = util::parse_json(hook::fit_overflow_pointer_pretool(one, 1800, 10, path));
  ASSERT_TRUE(enveloped);
  const std::string context = (*enveloped)["hookSpecificOutput"]["additionalContext"];
  EXPECT_NE(context.find("\nAn earlier delivery in this session also spilled to a file you may "
                         "not have read yet: " +
                         one[0]),
            std::string::npos);

  const auto forty = priors_of(40);
  // Forty priors do not all fit in 1800 bytes: the result keeps the spill path, the closing tag
  // and the full count of 40.
  const auto fitted = hook::fit_overflow_pointer(forty, 1800, 5000, path);
  EXPECT_LE(fitted.size(), 1800u);
  EXPECT_NE(fitted.find(path), std::string::npos);
  EXPECT_TRUE(util::ends_with(fitted, "\n</zaru_overflow>\n"));
  EXPECT_NE(fitted.find("40 earlier deliveries"), std::string::npos);
  EXPECT_LE(hook::fit_overflow_pointer_pretool(forty, 1800, 5000, path).size(), 1800u);

  // Nothing fits a tiny cap: the pointer without a notice, whatever its length.
  EXPECT_EQ(hook::fit_overflow_pointer(forty, 50, 5000, path),
            hook::overflow_pointer_text(5000, 50, path, ""));

  // A Windows home puts backslashes into the paths: the envelope is measured escaped.
  std::vector<std::string> windows;
  // substr(2) drops the leading "/h", giving mixed separators. The backslashes double under JSON
  // escaping, so the pretool form fits fewer paths than the plain form at the same cap.
  for (const auto& p : priors_of(40)) windows.push_back("C:\\Users\\t" + p.substr(2));
  for (const auto& priors : {forty, windows}) {
    // Caps run 0, 37, …, 3996, covering the cases where nothing fits, some paths fit and all paths
    // fit, for both forms.
    for (std::size_t cap = 0; cap <= 4000; cap += 37) {
      ASSERT_EQ(hook::fit_overflow_pointer(priors, cap, 5000, path),
                naive_pointer(priors, cap, 5000, path, hook::overflow_pointer_text))
          << cap;
      ASSERT_EQ(hook::fit_overflow_pointer_pretool(priors, cap, 5000, path),
                naive_pointer(priors, cap, 5000, path, hook::overflow_pointer_envelope))
          << cap;
    }
  }
}

}  // namespace hook_context_spill_test
