/*
 * Tests the process-tree walk that finds the host process (a claude, a ccs or a nearby node) under
 * which a hook runs. Tables of ProcRow entries, each a name, a pid and a parent pid, feed
 * find_host_anchor, find_session_host and the liveness checks. is_plausible_pid and resolve_anchor
 * check pid texts arriving from outside. Two tests use the live system: one checks process_rows'
 * own snapshot, the other starts a real chain under a copied shell named claude and walks it.
 */
#include "hook/base/anchor.h"

#include <gtest/gtest.h>

#include <thread>

#include "claude_code/claude_code.h"
#include "platform/platform.h"
#include "util/text.h"

namespace hook_base_anchor_test {

using hook::ProcRow;

// CLAUD shows that a host name must match whole, not as a prefix of "claude".
constexpr std::array<std::string_view, 1> CLAUDE = {"claude"};
constexpr std::array<std::string_view, 1> CLAUD = {"claud"};

// A parent chain of `length` shells ending in a root without a row: 1000 <- 1001 <- ...
std::vector<ProcRow> chain(std::uint32_t length, std::uint32_t host_at) {
  // Row i has pid 1000+i and parent 999+i, so each row's parent is the row before it. Row 0's
  // parent is 7, which has no row and ends the walk. With host_at 0, only pid 1000 is named
  // claude.
  std::vector<ProcRow> rows;
  for (std::uint32_t i = 0; i < length; ++i) {
    rows.push_back({i == host_at ? "claude" : "sh", 1000 + i, i == 0 ? 7 : 999 + i});
  }
  return rows;
}

TEST(HostAnchor, WalksUpToTheNearestHost) {
  // From 90 the walk goes 90, 80, 70, 21772 and stops at that claude, never reaching the terminal
  // above it.
  const std::vector<ProcRow> terminal = {{"claude-kiv", 90, 80},
                                         {"sh", 80, 70},
                                         {"bash", 70, 21772},
                                         {"claude", 21772, 5},
                                         {"windowsterminal", 5, 4}};
  // In cycle, 90 and 80 name each other as parents, so the walk must end without looping. In
  // dangling, the walk ends at parent 70, which has no row.
  const std::vector<ProcRow> cycle = {{"claude-kiv", 90, 80}, {"sh", 80, 90}};
  const std::vector<ProcRow> dangling = {{"claude-kiv", 90, 80}, {"sh", 80, 70}};
  struct Row {
    std::vector<ProcRow> rows;
    std::uint32_t start;
    std::span<const std::string_view> hosts;
    std::optional<std::uint32_t> want;
  };
  // From 1031 the walk examines 1031 down to 1000, which is 32 pids, so the host is the 32nd; from
  // 1032 the host would be the 33rd.
  const std::vector<Row> rows = {
      {terminal, 90, CLAUDE, 21772},
      {terminal, 90, CLAUD, std::nullopt},
      {terminal, 21772, CLAUDE, 21772},  // the start process itself qualifies
      {terminal, 12345, CLAUDE, std::nullopt},
      {cycle, 90, CLAUDE, std::nullopt},
      {dangling, 90, CLAUDE, std::nullopt},
      {{{"claude-kiv", 90, 80}, {"ccs", 80, 1}}, 90, claude_code::HOST_NAMES, 80},
      // At most 32 processes are examined: the 32nd is found, the 33rd is not.
      {chain(40, 0), 1031, CLAUDE, 1000},
      {chain(40, 0), 1032, CLAUDE, std::nullopt},
      {{}, 90, CLAUDE, std::nullopt},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(hook::find_host_anchor(rows[i].rows, rows[i].start, rows[i].hosts), rows[i].want)
        << "row " << i;
  }
}

// Claude Code's npm install before 2.1 runs as node: a node close above the hook hosts the
// session when no claude or ccs does; a node further up (an editor, a tool runner) does not.
TEST(HostAnchor, ANodeCloseAboveTheHookHostsWhenNoClaudeDoes) {
  // The node at 70 is two steps above the hook, past one cmd; the powershell above it is no host.
  const std::vector<ProcRow> cmd = {{"claude-kiv", 90, 80},
                                    {"cmd", 80, 70},
                                    {"node", 70, 60},
                                    {"cmd", 60, 50},
                                    {"powershell", 50, 4}};
  const std::vector<ProcRow> git_bash = {
      {"claude-kiv", 90, 81}, {"bash", 81, 80}, {"bash", 80, 70}, {"node", 70, 4}};
  // Here the node is four steps up, past three shells, and is too far. In git_bash it is three
  // steps up, past two shells, and counts.
  const std::vector<ProcRow> far = {
      {"claude-kiv", 90, 83}, {"sh", 83, 82}, {"sh", 82, 81}, {"sh", 81, 80}, {"node", 80, 4}};
  const std::vector<ProcRow> both = {
      {"claude-kiv", 90, 80}, {"node", 80, 70}, {"claude", 70, 60}, {"node", 60, 4}};
  const std::vector<std::pair<std::vector<ProcRow>, std::optional<std::uint32_t>>> rows = {
      {cmd, 70},
      {git_bash, 70},
      {far, std::nullopt},
      {both, 70},  // a claude anywhere in reach wins over a nearer node
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(hook::find_session_host(rows[i].first, 90), rows[i].second) << "row " << i;
  }
  // Pid 70 is the node chosen as host and passes; 80 is a live cmd that hosts nothing.
  EXPECT_TRUE(hook::pid_is_live_session_host(cmd, "70"));
  EXPECT_FALSE(hook::pid_is_live_session_host(cmd, "80"));
}

// A pid text counts only if it trims and parses to a pid in the snapshot whose name is a host
// name. 4294967518 would become 222 if cut to 32 bits, so it must be rejected rather than
// truncated.
TEST(HostAnchor, LiveHostNeedsTheHostName) {
  const std::vector<ProcRow> procs = {{"chrome", 40152, 1}, {"claude", 222, 1}};
  const std::vector<std::pair<std::string, bool>> rows = {
      {"222", true},        {" 222\n", true}, {"40152", false},      {"9999", false},
      {"not-a-pid", false}, {"", false},      {"4294967518", false},  // 222 + 2^32
  };
  for (const auto& [pid, want] : rows) {
    EXPECT_EQ(hook::pid_is_live_host(procs, pid, CLAUDE), want) << util::quote(pid);
  }
}

// Accepted: optional surrounding blanks, at most one leading '+', then digits whose value is from
// 2 up to the largest 64-bit value. Rejected: 0 and 1, a sign alone, a minus, inner blanks, and
// anything past 18446744073709551615.
TEST(HostAnchor, PlausiblePids) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"4242", true},
      {"74692", true},
      {" 4242 ", true},
      {"+4242", true},
      {"2", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"0", false},
      {"1", false},
      {"+1", false},
      {"", false},
      {"  ", false},
      {"abc", false},
      {"-5", false},
      {"+", false},
      {"++5", false},
      {"4 2", false},
  };
  for (const auto& [pid, want] : rows) {
    EXPECT_EQ(hook::is_plausible_pid(pid), want) << util::quote(pid);
  }
}

// A plausible anchor is taken first, then a plausible host pid; when neither is plausible there is
// no result.
TEST(HostAnchor, ResolveAnchorPrefersAPlausibleAnchor) {
  using Opt = std::optional<std::string>;
  struct Row {
    Opt anchor, host_pid, want;
  };
  const std::vector<Row> rows = {
      {"21772", "4242", "21772"},
      {std::nullopt, "4242", "4242"},
      {"1", "1", std::nullopt},
      {"1", " 4242 ", " 4242 "},  // the chosen text is returned untrimmed
      {"", "0", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hook::resolve_anchor(r.anchor, r.host_pid), r.want)
        << r.anchor.value_or("-") << " " << r.host_pid.value_or("-");
  }
}

// The live snapshot must hold this test's own pid under a non-empty, lowercase name without an
// .exe suffix, the form the host name lists use.
TEST(HostAnchor, SnapshotHoldsThisProcess) {
  const auto rows = hook::process_rows();
  const auto self = platform::self_pid();
  const auto it =
      std::find_if(rows.begin(), rows.end(), [&](const ProcRow& r) { return r.pid == self; });
  ASSERT_NE(it, rows.end());
  EXPECT_FALSE(it->name.empty());
  EXPECT_FALSE(util::ends_with(it->name, ".exe"));
  EXPECT_EQ(it->name, util::ascii_lower(it->name));
}

// A shell copied under the name `claude` starts a child; the child's anchor is that shell.
TEST(HostAnchor, FindsARealClaudeAncestor) {
  // Skipped when the test binary's path ends in .exe, since the chain is built from /bin/sh
  // scripts.
  if (util::ends_with(util::ascii_lower(platform::self_exe_path()), ".exe")) {
    GTEST_SKIP() << "process chains are started through a POSIX shell";
  }
  const std::string dir = platform::make_temp_dir("claude-kiv-anchor-").value_or("");
  const std::string host = dir + "/claude";
  const std::string pids = dir + "/pids";
  const std::string stop = dir + "/stop";
  // Copying /bin/sh to a file named claude gives a real process whose name matches the host list.
  platform::ProcessSpec copy;
  copy.program = "cp";
  copy.args = {"/bin/sh", host};
  ASSERT_EQ(platform::run_process(copy).exit_code, 0);

  platform::ProcessSpec spec;
  spec.program = host;
  // The child waits (at most 30 s) for the stop file; the host waits for the child.
  spec.args = {"-c",
               "/bin/sh -c 'i=0; while [ ! -e \"$STOP\" ] && [ $i -lt 600 ]; do sleep 0.05; "
               "i=$((i+1)); done' & echo \"$$ $!\" > \"$PIDS\"; wait"};
  spec.env_set = {{"STOP", stop}, {"PIDS", pids}};
  // run_process blocks until the host exits, so it runs on its own thread while the test reads the
  // pids.
  std::thread runner([&] { platform::run_process(spec); });
  // The guard's destructor writes the stop file, joins the runner and removes the temp folder, so
  // an ASSERT that returns early still ends the child and cleans up. runner is declared first and
  // therefore destroyed last, which means it is joined before its own destructor runs.
  struct Finish {
    std::thread& t;
    std::string stop, dir;
    ~Finish() {
      platform::write_file_atomic(stop, "");
      t.join();
      platform::remove_tree(dir);
    }
  } finish{runner, stop, dir};

  std::optional<std::string> text;
  // Polls at most 2400 times at 25 ms each, about 60 s, and stops once the file ends in a newline
  // so that a half-written line is never parsed.
  for (int i = 0; i < 2400 && !(text && util::ends_with(*text, "\n")); ++i) {
    platform::sleep_ms(25);
    text = platform::read_file(pids);
  }
  ASSERT_TRUE(text) << "the host shell never reported its pids";
  const auto blank = text->find(' ');
  ASSERT_NE(blank, std::string::npos);
  const auto host_pid = util::parse_u64(text->substr(0, blank));
  const auto child_pid = util::parse_u64(util::trim(text->substr(blank + 1)));
  ASSERT_TRUE(host_pid && child_pid) << *text;

  // The snapshot is taken while both processes run. The child, running as sh, must anchor to the
  // host shell, and only the host pid passes the liveness check.
  const auto rows = hook::process_rows();
  EXPECT_EQ(
      hook::find_host_anchor(rows, static_cast<std::uint32_t>(*child_pid), claude_code::HOST_NAMES),
      std::optional<std::uint32_t>(static_cast<std::uint32_t>(*host_pid)));
  EXPECT_TRUE(hook::pid_is_live_host(rows, std::to_string(*host_pid), claude_code::HOST_NAMES));
  EXPECT_FALSE(hook::pid_is_live_host(rows, std::to_string(*child_pid), claude_code::HOST_NAMES));
}

}  // namespace hook_base_anchor_test
