// POSIX: program entry and the standard streams.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/fd.h"

namespace platform {

std::vector<std::string> init_process(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a closed reader must surface as a failed write, not a kill
  // An ignored SIGCHLD (inherited from the parent) would let children reap themselves and
  // leave no exit status to wait for.
  ::signal(SIGCHLD, SIG_DFL);
  // A standard stream the caller closed stays taken by a descriptor that refuses writes: the
  // first file this process opens must not become its "standard output", and a write there
  // must fail rather than land in that file.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0 && null != fd) {
        ::dup2(null, fd);
        ::close(null);
      }
    }
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool write_stdout(std::string_view text) { return posix::write_all(1, text); }

void write_stderr(std::string_view text) { (void)posix::write_all(2, text); }

std::size_t read_stdin_some(char* buf, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(0, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

bool stdin_is_terminal() { return ::isatty(0) == 1; }

std::optional<std::string> controlling_terminal() {
#ifdef TIOCGDEV
  // /dev/tty is the controlling terminal whatever its name, but it is a node of its own; the
  // terminal's name, which a process of another session can open, is the device under /dev/pts
  // (or /dev) with the number the terminal itself reports.
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  unsigned int number = 0;
  const bool told = ::ioctl(tty, TIOCGDEV, &number) == 0;
  ::close(tty);
  if (!told) return std::nullopt;
  const dev_t device = makedev((number >> 8) & 0xfff, (number & 0xff) | ((number >> 12) & 0xfff00));
  for (const std::string dir : {"/dev/pts/", "/dev/"}) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) continue;
    std::optional<std::string> found;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "tty" || name == "." || name == "..") continue;
      struct stat st {};
      if (::stat((dir + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
        found = dir + name;
        break;
      }
    }
    ::closedir(d);
    if (found) return found;
  }
#endif
  return std::nullopt;
}

std::optional<bool> terminal_reads_keys(const std::string& path) {
  const int tty = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios mode{};
  const bool read = ::tcgetattr(tty, &mode) == 0;
  ::close(tty);
  if (!read) return std::nullopt;
  return (mode.c_lflag & ICANON) == 0;
}

}  // namespace platform
