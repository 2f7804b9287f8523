// POSIX side of the platform layer (Linux: development and fast tests).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/platform.h"

// The process's live environment array, walked by spawn_piped to build a child's environment, so
// variables changed through set_env before a spawn reach the child.
extern char** environ;

namespace platform {

namespace {

// Also used for the error number that posix_spawn returns directly rather than through errno.
std::string errno_text(int e) { return std::strerror(e); }

// Loops because write may accept only part of the data. It retries on EINTR and gives false on any
// other error. Empty data returns true without calling write.
bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives the folder part that create_dirs climbs through: "/a/b" gives "/a", "/a" gives "/", "name"
// gives ".", and "/a/b/" gives "/a/b".
std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::vector<std::string> init_process(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a closed reader must surface as a failed write, not a kill
  // An ignored SIGCHLD (inherited from the parent) would let children reap themselves and
  // leave no exit status to wait for.
  ::signal(SIGCHLD, SIG_DFL);
  // Each argument is copied, argv[0] included.
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool write_stdout(std::string_view text) { return write_all(1, text); }

// Failure is deliberately ignored; there is nowhere left to report it.
void write_stderr(std::string_view text) { (void)write_all(2, text); }

// A return of 0 stands for both end of input and a read error; only EINTR is retried.
std::size_t read_stdin_some(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(0, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// An existing value is overwritten (third argument 1); an absent value removes the variable.
void set_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

std::optional<std::string> current_dir() {
  std::string buf(4096, '\0');
  // Fails, giving nullopt, when the path does not fit the buffer or the folder is gone; the resize
  // trims the buffer at the terminating nul.
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::nullopt;
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string self_exe_path() {
  std::string buf(4096, '\0');
  // readlink adds no terminating nul, so its byte count sets the length; failure gives an empty
  // string.
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0) return {};
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

char path_list_separator() { return ':'; }

// Wall-clock time, which can jump; read_line builds its deadlines from it. A time before the epoch
// is clamped to 0.
std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void sleep_ms(std::uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint32_t self_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::uint32_t> parent_pid() {
  const pid_t p = ::getppid();
  // Only a non-positive answer from getppid becomes nullopt.
  if (p <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(p);
}

// Lists only the numeric entries of /proc. A process that ends between the listing and the read of
// its stat file is skipped, because read_file fails for it.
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
    // The last ')' is taken because comm may contain ')'. For "42 (a) b) S 7 ...", comm is "a) b",
    // and the scan below sees " S 7".
    const auto close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    SnapshotRow row;
    row.pid = static_cast<std::uint32_t>(std::strtoul(name, nullptr, 10));
    row.exe_name = stat->substr(open + 1, close - open - 1);
    unsigned long ppid = 0;
    // The format skips blanks, discards the one-character state, then reads the parent pid; a row
    // without one is dropped.
    if (std::sscanf(stat->c_str() + close + 1, " %*c %lu", &ppid) != 1) continue;
    row.parent_pid = static_cast<std::uint32_t>(ppid);
    rows.push_back(std::move(row));
  }
  ::closedir(d);
  return rows;
}

std::optional<std::string> find_program(std::string_view name) {
  // A name that holds a slash is returned as given, without checking that it exists.
  if (name.find('/') != std::string_view::npos) return std::string(name);
  const auto path = get_env("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  // Using <= lets the last entry, which has no trailing ':', be examined; after it, start becomes
  // size+1 and the loop ends. With PATH "/usr/bin::bin", only /usr/bin is tried.
  while (start <= path->size()) {
    auto end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    const std::string dir = path->substr(start, end - start);
    start = end + 1;
    if (dir.empty() || dir[0] != '/') continue;  // never the current folder
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

namespace {

// How often a run checks whether its child has exited while the pipes stay open; how long the
// pipes may then stay quiet, and how long they are read at most, before the run stops.
constexpr int EXIT_CHECK_MS = 50;
constexpr int EXITED_QUIET_MS = 250;
// With these values, output that descendants keep open ends a run at most 2000 ms after the child
// exits, or sooner once the pipes have been quiet for 250 ms.
constexpr auto EXITED_DRAIN_CAP = std::chrono::milliseconds(2000);

// A descriptor of -1 means that stream is closed.
struct Spawned {
  pid_t pid = 0;
  int in = -1, out = -1, err = -1;  // our ends of the child's three standard streams
};

// Starts the program with pipes on its standard streams; an error sentence when it cannot.
std::optional<Spawned> spawn_piped(const ProcessSpec& spec, std::string& error) {
  // Also for callers that never ran init_process: a child that stops reading its input must
  // surface as a failed write, not kill this process.
  ::signal(SIGPIPE, SIG_IGN);
  // Resolved first, so a missing program fails before any pipe exists.
  const auto program = find_program(spec.program);
  if (!program) {
    error = "cannot find " + spec.program + " on PATH";
    return std::nullopt;
  }

  // Child environment: inherited, minus removals, with the set pairs applied.
  std::vector<std::string> env_store;
  // Drops inherited entries whose key is listed for removal or is set explicitly, so a set pair
  // replaces the inherited value instead of duplicating it. An entry with no '=' uses the whole
  // text as its key.
  auto removed = [&](std::string_view entry) {
    const auto eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    for (const auto& r : spec.env_remove) {
      if (key == r) return true;
    }
    for (const auto& [k, v] : spec.env_set) {
      if (key == k) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!removed(*e)) env_store.emplace_back(*e);
  }
  // A key listed both for setting and for removal ends up removed.
  for (const auto& [k, v] : spec.env_set) {
    bool drop = false;
    for (const auto& r : spec.env_remove) drop = drop || r == k;
    if (!drop) env_store.push_back(k + "=" + v);
  }
  // envp points into env_store's strings, so env_store must outlive the posix_spawn call.
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_store;
  // argv[0] is the name as the caller gave it, not the resolved path.
  argv_store.push_back(spec.program);
  argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipes[3][2];  // standard input, output, error
  for (int k = 0; k < 3; ++k) {
    // All six ends are close-on-exec, so the child keeps only the copies dup2 places on 0, 1 and
    // 2; dup2 clears that flag on its target.
    if (::pipe2(pipes[k], O_CLOEXEC) == 0) continue;
    error = "cannot create a pipe: " + errno_text(errno);
    // Closes the pipes made before the failing one.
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
  // The child changes folder before exec, so a relative program path was already resolved against
  // this process's folder.
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  pid_t child = 0;
  const int rc =
      ::posix_spawn(&child, program->c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child's ends are closed here whatever the outcome; while this process held a write end,
  // reading the output pipe would never reach end of file.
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
  // waitpid is retried on EINTR. Under WNOHANG it returns 0 while the child runs.
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(child, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return std::nullopt;
  if (got < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // The shell convention applies: death by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Blocks until the child ends; a failed wait gives -1.
int wait_exit_code(pid_t child) { return reap(child, true).value_or(-1); }

}  // namespace

// Feeds stdin_text and collects both outputs in one poll loop, so a child blocked on a full output
// pipe cannot stall while this process is blocked writing its input.
ProcessResult run_process(const ProcessSpec& spec) {
  ProcessResult result;
  const auto spawned = spawn_piped(spec, result.start_error);
  if (!spawned) return result;
  const pid_t child = spawned->pid;
  result.started = true;

  const std::string_view input = spec.stdin_text ? std::string_view(*spec.stdin_text) : "";
  std::size_t written = 0;
  int in_fd = spawned->in;
  // Empty input is closed at once, so the child sees end of input immediately.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, ::fcntl(in_fd, F_GETFL) | O_NONBLOCK);
  }
  int out_fd = spawned->out, err_fd = spawned->err;
  // A descendant of the child (a daemon it starts, say) can inherit the pipes and keep them
  // open long after the child is gone. Once the child has exited, what it wrote is already in
  // the pipes: reading stops when they stay quiet for a moment, or after a bound.
  std::optional<int> exit_code;
  std::chrono::steady_clock::time_point exited_at;
  char buf[65536];
  // The loop ends when all three streams are closed, or at one of the breaks below.
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    if (!exit_code) {
      // A non-blocking check on each turn; the moment of exit starts both the quiet window and the
      // drain cap.
      exit_code = reap(child, false);
      if (exit_code) exited_at = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - exited_at >= EXITED_DRAIN_CAP) {
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    const int ready =
        ::poll(fds, static_cast<nfds_t>(n), exit_code ? EXITED_QUIET_MS : EXIT_CHECK_MS);
    if (ready < 0 && errno == EINTR) continue;
    // After the exit, a poll that times out means the pipes went quiet. Any poll error other than
    // EINTR also ends the run.
    if (ready < 0 || (ready == 0 && exit_code)) break;
    for (int k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      const int fd = fds[k].fd;
      if (fd == in_fd) {
        const ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // Input is closed once it is all written, or on a hard error such as EPIPE, which arrives
        // as an error because SIGPIPE is ignored.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      // A hangup also sets revents; read then returns 0, and the stream is closed.
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        ::close(fd);
        (fd == out_fd ? out_fd : err_fd) = -1;
        continue;
      }
      (fd == out_fd ? result.out : result.err).append(buf, static_cast<std::size_t>(r));
    }
  }
  // Closes the streams a break left open, which descendants may still hold.
  for (const int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  // If the loop ended before the exit was seen, this blocks to collect the status.
  result.exit_code = exit_code ? *exit_code : wait_exit_code(child);
  return result;
}

// State for a child that is driven step by step. started turns false after finish, which stops
// further waits.
struct Child::Impl {
  Spawned io;
  bool started = false;
  std::string start_error;
  std::string out, err;  // read but not yet handed out / all of standard error

  // Waits up to timeout_ms (negative: forever) for either output; false when both ended.
  bool pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (io.out >= 0) fds[n++] = {io.out, POLLIN, 0};
    if (io.err >= 0) fds[n++] = {io.err, POLLIN, 0};
    if (n == 0) return false;
    // Returns true after a timeout or EINTR as well; only both outputs having ended gives false.
    const int ready = ::poll(fds, static_cast<nfds_t>(n), timeout_ms);
    if (ready < 0 && errno != EINTR) return false;
    char buf[65536];
    for (int k = 0; k < n && ready > 0; ++k) {
      if (fds[k].revents == 0) continue;
      // A reference into io, so closing the stream also marks it -1 in io.
      int& fd = fds[k].fd == io.out ? io.out : io.err;
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      (&fd == &io.out ? out : err).append(buf, static_cast<std::size_t>(r));
    }
    return true;
  }
};

// On failure started stays false and start_error holds the sentence.
Child::Child(const ProcessSpec& spec) : impl_(std::make_unique<Impl>()) {
  const auto spawned = spawn_piped(spec, impl_->start_error);
  if (!spawned) return;
  impl_->io = *spawned;
  impl_->started = true;
}

// Closes the input, drains both outputs and reaps the child, so none is left unreaped; the output
// is discarded.
Child::~Child() {
  std::string out, err;
  if (impl_->started) finish(out, err);
}

bool Child::started() const { return impl_->started; }

const std::string& Child::start_error() const { return impl_->start_error; }

// Blocks until all the text is written; false before a start or after finish.
bool Child::write(std::string_view text) {
  return impl_->started && impl_->io.in >= 0 && write_all(impl_->io.in, text);
}

// Hands out one line without its '\n'. Reading "a\nb" returns "a" and keeps "b". A final line
// without '\n' is never returned here; finish hands it out.
bool Child::read_line(std::string& line, std::uint64_t timeout_ms) {
  if (!impl_->started) return false;
  const std::uint64_t deadline = now_ms() + timeout_ms;
  for (;;) {
    const auto nl = impl_->out.find('\n');
    if (nl != std::string::npos) {
      line.assign(impl_->out, 0, nl);
      impl_->out.erase(0, nl + 1);
      return true;
    }
    const std::uint64_t now = now_ms();
    if (now >= deadline || impl_->io.out < 0) return false;
    // The remaining time becomes pump's timeout.
    if (!impl_->pump(static_cast<int>(deadline - now))) return false;
  }
}

// Input is closed first, so the child sees end of input; both outputs are then drained until they
// end, and the child is reaped. A second call returns -1.
int Child::finish(std::string& out, std::string& err) {
  if (!impl_->started) return -1;
  if (impl_->io.in >= 0) ::close(impl_->io.in);
  impl_->io.in = -1;
  while (impl_->pump(-1)) {
  }
  out = std::move(impl_->out);
  err = std::move(impl_->err);
  impl_->started = false;
  return wait_exit_code(impl_->io.pid);
}

std::optional<std::string> read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st {};
  // The size is only a hint, for instance for /proc files; the loop reads to end of file
  // regardless.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// length is the size at fstat time. For a 100-byte file at offset 60, 40 bytes come back. An
// offset past the end leaves bytes empty while length still gives the size.
std::optional<FileTail> read_file_from(const std::string& path, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  FileTail tail;
  tail.length = static_cast<std::uint64_t>(st.st_size);
  bool failed = false;
  if (offset <= tail.length && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;
      if (n <= 0) break;
      tail.bytes.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (failed) return std::nullopt;  // a folder, or a read error: not a shorter file
  return tail;
}

namespace {

// A failed close also counts as failure, since close can report write errors that were deferred.
// The mode is filtered by the umask.
bool write_new(const std::string& path, std::string_view data, int flags, mode_t mode) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = write_all(fd, data);
  return ::close(fd) == 0 && ok;
}

}  // namespace

bool write_file_atomic(const std::string& path, std::string_view data, bool owner_only) {
  // The temporary file sits beside the target, so rename stays on one filesystem and replaces the
  // target in one step; the pid suffix keeps concurrent processes apart.
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  if (!write_new(tmp, data, O_CREAT | O_TRUNC, owner_only ? 0600 : 0666)) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool append_file(const std::string& path, std::string_view data, bool owner_only) {
  return write_new(path, data, O_CREAT | O_APPEND, owner_only ? 0600 : 0666);
}

// Fails when the file already exists.
bool write_file_exclusive(const std::string& path, std::string_view data) {
  return write_new(path, data, O_CREAT | O_EXCL, 0666);
}

bool truncate_file(const std::string& path) { return ::truncate(path.c_str(), 0) == 0; }

// Creates missing parents first. EEXIST is accepted when another process made the folder
// meanwhile. The mode 0777 is filtered by the umask.
bool create_dirs(const std::string& path) {
  if (path.empty()) return false;
  if (is_dir(path)) return true;
  const std::string parent = parent_of(path);
  if (parent != path && !is_dir(parent) && !create_dirs(parent)) return false;
  return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_dir(path));
}

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// lstat makes a link to a folder be unlinked rather than followed. Failures inside are not
// reported one by one, but rmdir then fails if anything remained.
bool remove_tree(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) {
    for (const auto& name : list_dir(path)) remove_tree(path + "/" + name);
    return ::rmdir(path.c_str()) == 0;
  }
  return ::unlink(path.c_str()) == 0;
}

bool rename_replace(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

// Both names exist briefly, between link and unlink. Hard links cannot cross filesystems.
bool rename_no_replace(const std::string& from, const std::string& to) {
  // link() fails when the target exists, so no other writer's file is ever replaced.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat makes a dangling link count as existing, unlike is_dir and file_size, which follow links.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Size plus modification time to the nanosecond; a 12-byte file modified at 34 s and 5 ns gives
// "12:34.5". Changing either value changes the stamp.
std::optional<std::string> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Names come in readdir order; an unreadable folder gives an empty list.
std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

// Fails, giving nullopt, when the path is not a link; readlink adds no nul, so the count sets the
// length.
std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

// TMPDIR is used when set and non-empty, otherwise /tmp. mkdtemp fills in the XXXXXX and creates
// the folder with owner-only access; failure gives an empty string.
std::string make_temp_dir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string templ =
      std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) return {};
  return templ;
}

}  // namespace platform
