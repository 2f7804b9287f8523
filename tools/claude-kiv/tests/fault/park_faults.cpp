// A library preloaded into claude-kiv (LD_PRELOAD, Linux) that makes the file calls of a park
// fail as a hostile machine would, chosen by the comma-separated words of $PARK_FAULTS:
//   notmpfile  opening a folder with O_TMPFILE fails (EOPNOTSUPP): the named temporary is used
//   nolink     hard links fail (EPERM), as on a file system without them
//   write      writes to files fail (EIO)
//   nospace    a file write stores half its bytes, then the disk is full (ENOSPC)
//   slow       a file write first waits 150 ms (a slow disk), so a kill lands in it often
//   nounlink   deleting a park file fails (EPERM), as for an immutable file or one a scanner holds
//   clockback  the wall clock runs an hour behind, as after a clock stepped back
//   clockstep  the wall clock steps back an hour each time this process makes a park file
//   badsector  a park file reads as far as its first 4 KiB, and a read past them fails (EIO), as
//              a file over a bad sector does
//   pinned     a file named "*.pending" can be neither replaced nor deleted (EPERM), as an
//              immutable file or one on a read-only mount
// Writes to the standard streams are left alone: translate must still answer.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool fault(const char* word) {
  const char* faults = std::getenv("PARK_FAULTS");
  if (faults == nullptr) return false;
  const std::size_t n = std::strlen(word);
  for (const char* p = faults; (p = std::strstr(p, word)) != nullptr; p += n) {
    const bool starts = p == faults || p[-1] == ',';
    const bool ends = p[n] == '\0' || p[n] == ',';
    if (starts && ends) return true;
  }
  return false;
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// O_TMPFILE carries O_DIRECTORY: compare the whole mask.
bool tmpfile_open(int flags) {
#ifdef O_TMPFILE
  return (flags & O_TMPFILE) == O_TMPFILE && fault("notmpfile");
#else
  (void)flags;
  return false;
#endif
}

mode_t mode_arg(int flags, va_list ap) {
#ifdef O_TMPFILE
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) return va_arg(ap, mode_t);
#else
  if (flags & O_CREAT) return va_arg(ap, mode_t);
#endif
  return 0;
}

int open_or_fail(int (*real)(const char*, int, ...), const char* path, int flags, mode_t mode) {
  if (tmpfile_open(flags)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(path, flags, mode);
}

bool ends_with(const char* path, const char* tail) {
  const std::size_t n = std::strlen(path);
  const std::size_t t = std::strlen(tail);
  return n >= t && std::strcmp(path + n - t, tail) == 0;
}

bool park_file(const char* path) { return ends_with(path, ".park"); }

bool pinned(const char* path) { return fault("pinned") && ends_with(path, ".pending"); }

// Where a bad sector begins in every park file.
constexpr off_t BAD_SECTOR_AT = 4096;

// Whether the descriptor reads a park file.
bool reads_park_file(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return park_file(target);
}

// The park files this process made, each by a link to its final name.
std::atomic<long> parks_made{0};

int count_park(int rc, const char* to) {
  if (rc == 0 && park_file(to)) parks_made.fetch_add(1);
  return rc;
}

}  // namespace

extern "C" {

int unlink(const char* path) {
  if ((fault("nounlink") && park_file(path)) || pinned(path)) {
    errno = EPERM;
    return -1;
  }
  static const auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
  if ((fault("nounlink") && park_file(path)) || pinned(path)) {
    errno = EPERM;
    return -1;
  }
  static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
  return real(dir, path, flags);
}

int remove(const char* path) {
  if ((fault("nounlink") && park_file(path)) || pinned(path)) {
    errno = EPERM;
    return -1;
  }
  static const auto real = next<int (*)(const char*)>("remove");
  return real(path);
}

int clock_gettime(clockid_t clock, timespec* at) {
  static const auto real = next<int (*)(clockid_t, timespec*)>("clock_gettime");
  const int rc = real(clock, at);
  if (rc == 0 && clock == CLOCK_REALTIME && fault("clockback")) at->tv_sec -= 3600;
  if (rc == 0 && clock == CLOCK_REALTIME && fault("clockstep")) at->tv_sec -= 3600 * parks_made;
  return rc;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return open_or_fail(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return open_or_fail(real, path, flags, mode);
}

int link(const char* from, const char* to) {
  if (fault("nolink")) {
    errno = EPERM;
    return -1;
  }
  static const auto real = next<int (*)(const char*, const char*)>("link");
  return count_park(real(from, to), to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (fault("nolink")) {
    errno = EPERM;
    return -1;
  }
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return count_park(real(from_dir, from, to_dir, to, flags), to);
}

int rename(const char* from, const char* to) {
  if (pinned(to) || pinned(from)) {
    errno = EPERM;
    return -1;
  }
  static const auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (pinned(to) || pinned(from)) {
    errno = EPERM;
    return -1;
  }
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return real(from_dir, from, to_dir, to);
}

ssize_t read(int fd, void* buf, size_t count) {
  static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
  if (fd > 2 && fault("badsector") && reads_park_file(fd)) {
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= BAD_SECTOR_AT) {
      errno = EIO;
      return -1;
    }
    if (at >= 0 && count > static_cast<size_t>(BAD_SECTOR_AT - at)) {
      count = static_cast<size_t>(BAD_SECTOR_AT - at);
    }
  }
  return real(fd, buf, count);
}

ssize_t write(int fd, const void* buf, size_t count) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > 2) {
    if (fault("slow")) {
      const timespec wait{0, 150 * 1000 * 1000};
      nanosleep(&wait, nullptr);
    }
    if (fault("write")) {
      errno = EIO;
      return -1;
    }
    // The first write of a file stores half; the next finds the disk full.
    static int half_written = -1;
    if (fault("nospace")) {
      if (half_written == fd || count < 2) {
        errno = ENOSPC;
        return -1;
      }
      half_written = fd;
      return real(fd, buf, count / 2);
    }
  }
  return real(fd, buf, count);
}

}  // extern "C"
