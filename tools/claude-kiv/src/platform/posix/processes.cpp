// POSIX: this process, the process table, and children on pipes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "platform/os.h"
#include "platform/posix/exec_args.h"
#include "platform/posix/fd.h"

extern char** environ;

namespace platform {

using posix::errno_text;

std::uint32_t self_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint32_t> parent_pid() {
  const pid_t p = ::getppid();
  if (p <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(p);
}

std::vector<SnapshotRow> process_snapshot() {
  std::vector<SnapshotRow> rows;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return rows;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    const auto stat = read_file(std::string("/proc/") + name + "/stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": comm may itself hold blanks and parentheses.
    const auto open = stat->find('(');
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    SnapshotRow row;
    row.pid = static_cast<std::uint32_t>(std::strtoul(name, nullptr, 10));
    row.exe_name = stat->substr(open + 1, close - open - 1);
    unsigned long ppid = 0;
    if (std::sscanf(stat->c_str() + close + 1, " %*c %lu", &ppid) != 1) continue;
    row.parent_pid = static_cast<std::uint32_t>(ppid);
    rows.push_back(std::move(row));
  }
  ::closedir(d);
  return rows;
}

namespace {

// A process of the table: its parent, and when it started (clock ticks after boot), which tells
// it from a later process given the same id.
struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  unsigned long long started = 0;
  // The same process: its parent may have changed since (it went to init).
  bool operator==(const ProcEntry& o) const { return pid == o.pid && started == o.started; }
};

std::optional<ProcEntry> proc_entry(const char* pid_text) {
  const auto stat = read_file(std::string("/proc/") + pid_text + "/stat");
  if (!stat) return std::nullopt;
  // "pid (comm) state ppid ... starttime" (the 22nd field); comm may hold blanks and parentheses.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcEntry e;
  e.pid = static_cast<pid_t>(std::strtol(pid_text, nullptr, 10));
  long ppid = 0;
  // The state, the parent, then 17 fields skipped whole, then the start time.
  constexpr const char* FIELDS =
      " %*c %ld %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu";
  if (std::sscanf(stat->c_str() + close + 1, FIELDS, &ppid, &e.started) != 2) {
    return std::nullopt;
  }
  e.ppid = static_cast<pid_t>(ppid);
  return e;
}

std::vector<ProcEntry> proc_table() {
  std::vector<ProcEntry> rows;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return rows;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    if (auto row = proc_entry(e->d_name)) rows.push_back(*row);
  }
  ::closedir(d);
  return rows;
}

// The processes a child started, and those they started, as far as the process table shows them
// (Linux's /proc; elsewhere none are found and the process group alone is ended). A descendant
// that left the child's process group (setsid) is still found through its parent chain, as long
// as a look comes before that chain is cut (its parent ended and it went to init): so the run
// looks while it waits, and once more at the end.
class Descendants {
 public:
  explicit Descendants(pid_t root) : root_(root) {}

  void look() {
    const auto table = proc_table();
    std::vector<pid_t> tree = {root_};
    for (const auto& f : found_) {
      if (std::find(table.begin(), table.end(), f) != table.end()) tree.push_back(f.pid);
    }
    const auto in_tree = [&](pid_t p) {
      return std::find(tree.begin(), tree.end(), p) != tree.end();
    };
    for (bool grew = true; grew;) {
      grew = false;
      for (const auto& t : table) {
        if (!in_tree(t.ppid) || in_tree(t.pid)) continue;
        tree.push_back(t.pid);
        if (std::find(found_.begin(), found_.end(), t) == found_.end()) found_.push_back(t);
        grew = true;
      }
    }
  }

  // Kills each process found that is still the one found (its id not given to another since).
  void end_all() const {
    for (const auto& f : found_) {
      const auto now = proc_entry(std::to_string(f.pid).c_str());
      if (now && now->started == f.started) ::kill(f.pid, SIGKILL);
    }
  }

 private:
  pid_t root_;
  std::vector<ProcEntry> found_;
};

// How often a run whose tree must end looks for the child's descendants: not at all in the
// first such span (most runs are over by then), then once each.
constexpr std::chrono::milliseconds DESCENDANT_LOOK_EVERY{100};

// The process group of the tree a run must not outlive; 0 while there is none.
volatile std::sig_atomic_t running_tree = 0;
constexpr int PASSED_ON[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void end_tree_then_die(int sig) {
  if (running_tree > 0) ::kill(-static_cast<pid_t>(running_tree), SIGKILL);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// While a tree runs in its own process group, a signal that ends this process ends the tree too;
// a signal this process ignores stays ignored.
class TreeGuard {
 public:
  explicit TreeGuard(bool active) : active_(active) {
    if (!active_) return;
    for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) {
      struct sigaction action {};
      action.sa_handler = end_tree_then_die;
      sigemptyset(&action.sa_mask);
      ::sigaction(PASSED_ON[i], nullptr, &saved_[i]);
      if (saved_[i].sa_handler != SIG_IGN) ::sigaction(PASSED_ON[i], &action, nullptr);
    }
  }
  ~TreeGuard() {
    if (!active_) return;
    running_tree = 0;
    for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) {
      ::sigaction(PASSED_ON[i], &saved_[i], nullptr);
    }
  }
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;
  void started(pid_t group) {
    if (active_) running_tree = group;
  }

 private:
  bool active_;
  struct sigaction saved_[std::size(PASSED_ON)]{};
};

struct Spawned {
  pid_t pid = 0;
  int in = -1, out = -1, err = -1;  // our ends of the child's three standard streams
};

// Starts the program with pipes on its standard streams; an error sentence when it cannot.
std::optional<Spawned> spawn_piped(const ProcessSpec& spec, std::string& error) {
  // Also for callers that never ran init_process: a child that stops reading its input must
  // surface as a failed write, not kill this process.
  ::signal(SIGPIPE, SIG_IGN);
  const auto program = find_program(spec.program);
  if (!program) {
    error = "cannot find " + spec.program + " on PATH";
    return std::nullopt;
  }

  posix::ExecArgs exec;
  posix::fill_exec_args(spec, exec);

  int pipes[3][2];  // standard input, output, error
  for (int k = 0; k < 3; ++k) {
    if (::pipe2(pipes[k], O_CLOEXEC) == 0) continue;
    error = "cannot create a pipe: " + errno_text(errno);
    for (int j = 0; j < k; ++j) ::close(pipes[j][0]), ::close(pipes[j][1]);
    return std::nullopt;
  }
  int(&in_pipe)[2] = pipes[0];
  int(&out_pipe)[2] = pipes[1];
  int(&err_pipe)[2] = pipes[2];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  if (spec.end_tree) {
    // Its own process group, so that one signal reaches all it starts.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
  }
  pid_t child = 0;
  const int rc =
      ::posix_spawn(&child, program->c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]), ::close(out_pipe[0]), ::close(err_pipe[0]);
    error = "cannot start " + *program + ": " + errno_text(rc);
    return std::nullopt;
  }
  return Spawned{child, in_pipe[1], out_pipe[0], err_pipe[0]};
}

// The exit code once the child has ended (it is reaped then); absent while it still runs and
// `block` is false. A lost status gives -1, never a success.
std::optional<int> reap(pid_t child, bool block) {
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(child, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return std::nullopt;
  if (got < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int wait_exit_code(pid_t child) { return reap(child, true).value_or(-1); }

// The pump of a child's pipes: its input takes what is left of `input` as fast as the pipe
// allows (the descriptor does not block), and what either output holds is gathered, one poll at
// a time. A pipe that is closed, or not pumped here, is -1.
struct PipePump {
  int in = -1, out = -1, err = -1;
  std::string_view input = {};
  std::size_t written = 0;

  bool open() const { return in >= 0 || out >= 0 || err >= 0; }

  // Waits up to timeout_ms (negative: forever) for the open pipes and serves each ready one once,
  // standard output into `out_text` and standard error into `err_text`; an output that ended is
  // closed. Once both texts together pass `cap` it stops at once and sets `over`. The poll's own
  // answer: nothing was served unless it is positive, and errno tells why when it is negative.
  int step(std::string& out_text, std::string& err_text, int timeout_ms,
           std::optional<std::size_t> cap, bool& over) {
    pollfd fds[3];
    int n = 0;
    if (in >= 0) fds[n++] = {in, POLLOUT, 0};
    if (out >= 0) fds[n++] = {out, POLLIN, 0};
    if (err >= 0) fds[n++] = {err, POLLIN, 0};
    const int ready = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (ready <= 0) return ready;
    char buf[65536];
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      const int fd = fds[k].fd;
      if (fd == in) {
        const ssize_t w = ::write(in, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          ::close(in);
          in = -1;
        }
        continue;
      }
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        ::close(fd);
        (fd == out ? out : err) = -1;
        continue;
      }
      (fd == out ? out_text : err_text).append(buf, static_cast<std::size_t>(r));
      if (cap && out_text.size() + err_text.size() > *cap) {
        over = true;
        break;
      }
    }
    return ready;
  }

  void close_all() {
    for (const int fd : {in, out, err}) {
      if (fd >= 0) ::close(fd);
    }
  }
};

}  // namespace

bool start_detached(const ProcessSpec& spec, std::string& error) {
  const auto program = find_program(spec.program);
  if (!program) {
    error = "cannot find " + spec.program + " on PATH";
    return false;
  }
  posix::ExecArgs exec;
  posix::fill_exec_args(spec, exec);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Whoever reads this process's output waits for every holder of the pipe to close it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors opened without close-on-exec (by a library) would keep a lock or pipe alive.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: a signal to this process's group, or the terminal's hangup, does not
  // reach it. The default dispositions, not ones this process set for itself.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  const int rc =
      ::posix_spawn(&child, program->c_str(), &actions, &attr, exec.argv.data(), exec.envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = "cannot start " + *program + ": " + errno_text(rc);
    return false;
  }
  return true;
}

ProcessResult run_process(const ProcessSpec& spec) {
  ProcessResult result;
  TreeGuard guard(spec.end_tree);  // before the start, so no signal falls between
  const auto spawned = spawn_piped(spec, result.start_error);
  if (!spawned) return result;
  const pid_t child = spawned->pid;
  guard.started(child);
  result.started = true;

  PipePump pipes{spawned->in, spawned->out, spawned->err,
                 spec.stdin_text ? std::string_view(*spec.stdin_text) : ""};
  if (pipes.input.empty()) {
    ::close(pipes.in);
    pipes.in = -1;
  } else {
    ::fcntl(pipes.in, F_SETFL, ::fcntl(pipes.in, F_GETFL) | O_NONBLOCK);
  }
  std::optional<int> exit_code;
  std::chrono::steady_clock::time_point exited_at;
  const auto deadline =
      spec.timeout_ms ? std::optional(steady_after(*spec.timeout_ms)) : std::nullopt;
  Descendants descendants(child);
  auto next_look = std::chrono::steady_clock::now() + DESCENDANT_LOOK_EVERY;
  // Ends the child and, with `end_tree`, its group and every descendant found. Before the child
  // is reaped, as the group's id and the parent chains still name its tree then.
  const bool descend = spec.end_tree && spec.end_descendants;
  const auto end_tree = [&] {
    if (!spec.end_tree) {
      ::kill(child, SIGKILL);
      return;
    }
    if (descend) descendants.look();
    ::kill(-child, SIGKILL);
    if (descend) descendants.end_all();
  };
  while (pipes.open()) {
    if (!exit_code) {
      exit_code = reap(child, false);
      const auto now = std::chrono::steady_clock::now();
      if (exit_code) {
        exited_at = now;
      } else if (deadline && now >= *deadline) {
        end_tree();
        result.timed_out = true;
        break;
      } else if (descend && now >= next_look) {
        descendants.look();
        next_look = now + DESCENDANT_LOOK_EVERY;
      }
    } else if (std::chrono::steady_clock::now() - exited_at >= EXITED_DRAIN_CAP) {
      break;
    }
    const auto wait = exit_code ? EXITED_QUIET : EXIT_CHECK;
    const int ready = pipes.step(result.out, result.err, static_cast<int>(wait.count()),
                                 spec.output_cap, result.over_cap);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (ready == 0 && exit_code)) break;
    if (result.over_cap) {
      // Once reaped, the child's id is free again; its group's id is not while any member lives.
      if (spec.end_tree) {
        if (descend && !exit_code) descendants.look();
        ::kill(-child, SIGKILL);
        descendants.end_all();  // none found without `descend`
      } else if (!exit_code) {
        ::kill(child, SIGKILL);
      }
      std::string().swap(result.out);
      std::string().swap(result.err);
      break;
    }
  }
  pipes.close_all();
  result.exit_code = exit_code ? *exit_code : wait_exit_code(child);
  return result;
}

namespace {

class PosixChildIo final : public ChildIo {
 public:
  explicit PosixChildIo(const Spawned& io) : io_(io), pipes_{-1, io.out, io.err} {}

  bool write(std::string_view text) override {
    return io_.in >= 0 && posix::write_all(io_.in, text);
  }

  bool read_more(std::string& out, std::uint64_t timeout_ms) override {
    const auto wait = std::min<std::uint64_t>(timeout_ms, std::numeric_limits<int>::max());
    return pipes_.out >= 0 && pump(out, static_cast<int>(wait));
  }

  int finish(std::string& out, std::string& err) override {
    if (io_.in >= 0) ::close(io_.in);
    io_.in = -1;
    while (pump(out, -1)) {
    }
    err = std::move(err_);
    return wait_exit_code(io_.pid);
  }

 private:
  // Waits up to timeout_ms (negative: forever) for either output; false when both ended.
  bool pump(std::string& out, int timeout_ms) {
    if (!pipes_.open()) return false;
    bool over = false;  // no cap here
    return pipes_.step(out, err_, timeout_ms, std::nullopt, over) >= 0 || errno == EINTR;
  }

  Spawned io_;       // its input and process; the outputs are the pump's
  PipePump pipes_;   // the two outputs
  std::string err_;  // all of standard error so far
};

}  // namespace

std::unique_ptr<ChildIo> start_child(const ProcessSpec& spec, std::string& error) {
  const auto spawned = spawn_piped(spec, error);
  if (!spawned) return nullptr;
  return std::make_unique<PosixChildIo>(*spawned);
}

void posix::fill_exec_args(const ProcessSpec& spec, posix::ExecArgs& out) {
  const EnvPlan plan(spec, nullptr);
  for (char** e = environ; *e != nullptr; ++e) {
    if (plan.keeps(env_entry_name(std::string_view(*e)))) out.env_store.emplace_back(*e);
  }
  out.env_store.insert(out.env_store.end(), plan.added().begin(), plan.added().end());
  for (auto& s : out.env_store) out.envp.push_back(s.data());
  out.envp.push_back(nullptr);
  out.argv_store.push_back(spec.program);
  out.argv_store.insert(out.argv_store.end(), spec.args.begin(), spec.args.end());
  for (auto& s : out.argv_store) out.argv.push_back(s.data());
  out.argv.push_back(nullptr);
}

}  // namespace platform
