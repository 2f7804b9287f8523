// POSIX: program entry and the standard streams.
#include <fcntl.h>
#include <signal.h>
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

}  // namespace platform
