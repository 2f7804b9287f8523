// POSIX: files and folders.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/os.h"
#include "platform/posix/fd.h"

namespace platform {

namespace {

// Examples: "a/b/c" gives "a/b", "name" gives ".", "/x" gives "/".
std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Any open or read failure gives nullopt, with no reason; a FIFO, device or folder fails at the
// open.
std::optional<std::string> read_file(const std::string& path) {
  const int fd = posix::open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  std::string out;
  struct stat st {};
  // The size only reserves space: the loop reads to end of file, so a file that grew or shrank
  // since fstat is still read whole.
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

SmallRead read_small_file(const std::string& path, std::size_t max) {
  const int fd = posix::open_regular(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    // O_NOFOLLOW answers ELOOP for a link (EMLINK on some BSDs).
    if (errno == ELOOP || errno == EMLINK) return {SmallReadOutcome::Linked, {}};
    // ENOTDIR means a component of the path is not a folder, so there is no file by that name.
    if (errno == ENOENT || errno == ENOTDIR) return {SmallReadOutcome::Missing, {}};
    return {SmallReadOutcome::Unreadable, {}};
  }
  SmallRead got{SmallReadOutcome::Read, {}};
  char buf[4096];
  // One byte past `max` tells a longer file without reading the rest of it.
  while (got.text.size() <= max) {
    // At most max + 1 bytes are read in all. Example: max 10 with an empty text asks for min(4096,
    // 11) = 11 bytes; if 11 arrive, the size 11 passes max and the loop ends with TooLong.
    const auto want = std::min<std::size_t>(sizeof buf, max + 1 - got.text.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    // A read error replaces the outcome and drops the text; the break on the next line ends the
    // loop.
    if (n < 0) got = {SmallReadOutcome::Unreadable, {}};
    if (n <= 0) break;
    got.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // TooLong carries no text.
  if (got.text.size() > max) return {SmallReadOutcome::TooLong, {}};
  return got;
}

std::optional<FileTail> read_file_from(const std::string& path, std::uint64_t offset,
                                       std::uint64_t max_bytes) {
  const int fd = posix::open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  FileTail tail;
  // length is the size at fstat time, reported even when offset lies past it and no bytes are
  // read.
  tail.length = static_cast<std::uint64_t>(st.st_size);
  bool failed = false;
  if (offset <= tail.length && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0) {
    char buf[65536];
    while (tail.bytes.size() < max_bytes) {
      // Each read is bounded by the 64 KiB buffer and by what is left of max_bytes.
      const auto want = static_cast<std::size_t>(
          std::min<std::uint64_t>(sizeof buf, max_bytes - tail.bytes.size()));
      const ssize_t n = ::read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      // Only the read that ends the loop sets `failed`; an error after some bytes still gives
      // nullopt.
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

FileResult failed_with_errno(int e = errno) { return FileResult::failed(posix::errno_text(e)); }

// Whatever `flags` say, the file opens write-only through open_regular, so anything but a regular
// file fails.
FileResult write_new(const std::string& path, std::string_view data, int flags, mode_t mode) {
  const int fd = posix::open_regular(path.c_str(), flags | O_WRONLY, mode);
  if (fd < 0) return failed_with_errno();
  FileResult written;
  if (!posix::write_all(fd, data)) written = failed_with_errno();
  // A close error is reported only when the writes succeeded.
  if (::close(fd) != 0 && written) written = failed_with_errno();
  return written;
}

}  // namespace

FileResult append_file(const std::string& path, std::string_view data, bool owner_only) {
  // The mode applies only when the file is created and is narrowed by the umask; an existing file
  // keeps its own.
  return write_new(path, data, O_CREAT | O_APPEND | O_NOFOLLOW, owner_only ? 0600 : 0666);
}

FileResult append_whole_line(const std::string& path, std::string_view line) {
  // O_RDWR is needed so that pread can look at the last byte.
  const int fd = posix::open_regular(path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0666);
  if (fd < 0) return failed_with_errno();
  struct stat st {};
  char last = '\n';
  // last starts as '\n', so an empty file gets no leading newline; got starts at 1, so an fstat
  // failure reports its own errno.
  ssize_t got = 1;
  // If the file was cut short since fstat, pread answers 0 and the failure is EIO.
  if (::fstat(fd, &st) != 0 ||
      (st.st_size > 0 && (got = ::pread(fd, &last, 1, st.st_size - 1)) != 1)) {
    // A file cut shorter since fstat reads nothing and sets no errno.
    const FileResult unread = got == 0 ? failed_with_errno(EIO) : failed_with_errno();
    ::close(fd);
    return unread;
  }
  std::string text;
  if (last != '\n') text += '\n';  // a torn line of an earlier writer must not take ours in
  text += line;
  // One write, so that writers appending at the same moment do not interleave.
  std::size_t done = 0;
  FileResult written;
  while (written && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) written = failed_with_errno();
    // A write answering 0 ends the loop as ENOSPC instead of repeating it forever.
    if (n == 0) written = failed_with_errno(ENOSPC);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Truncation runs only when the file still ends where our write stopped. Example: 5 of 20 bytes
  // written at offset 100 leave the position at 105; if the size is still 105, the file is cut
  // back to 100.
  if (!written && done > 0) {
    // Cut off what was written of the line, unless another writer's bytes follow it already.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat now {};
    if (end >= 0 && ::fstat(fd, &now) == 0 && now.st_size == end) {
      (void)::ftruncate(fd, end - static_cast<off_t>(done));
    }
  }
  if (::close(fd) != 0 && written) written = failed_with_errno();
  return written;
}

FileResult truncate_file(const std::string& path) {
  // O_TRUNC empties an existing regular file; with no O_CREAT a missing file fails with ENOENT.
  const int fd = posix::open_regular(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
  if (fd < 0 || ::close(fd) != 0) return failed_with_errno();
  return {};
}

namespace {

// Recurses up to the first existing ancestor, then creates folders downward. Example: "a/b" with
// neither present stats "a/b", then "a", then finds ".", and makes "a" then "a/b".
FileResult make_dirs(const std::string& path, bool owner_only) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // An existing path that is not a folder fails with the text of EEXIST.
    if (S_ISDIR(st.st_mode)) return {};
    return FileResult::failed(posix::errno_text(EEXIST));
  }
  const std::string parent = parent_of(path);
  // parent_of gives back "/" for "/" and "." for ".", which ends the recursion.
  if (parent != path) {
    if (auto made = make_dirs(parent, owner_only); !made) return made;
  }
  if (::mkdir(path.c_str(), owner_only ? 0700 : 0777) == 0) return {};
  // EEXIST with a folder now in place counts as success, as when another process made it between
  // the stat and the mkdir.
  if (errno == EEXIST && is_dir(path)) return {};
  return FileResult::failed(posix::errno_text(errno));
}

}  // namespace

FileResult create_dirs(const std::string& path, bool owner_only) {
  // No call for an empty path: it names no folder.
  if (path.empty()) return FileResult::failed(posix::errno_text(ENOENT));
  return make_dirs(path, owner_only);
}

FileResult remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return failed_with_errno();
  return {};
}

FileResult remove_tree(const std::string& path) {
  struct stat st {};
  // lstat, so a link is removed itself and its target is left alone.
  if (::lstat(path.c_str(), &st) != 0) return failed_with_errno();
  if (S_ISDIR(st.st_mode)) {
    // Errors on entries are not returned; a folder left non-empty makes the rmdir below fail.
    for (const auto& name : list_dir(path)) remove_tree(path + "/" + name);
    if (::rmdir(path.c_str()) != 0) return failed_with_errno();
    return {};
  }
  return remove_file(path);
}

// `write_through` is a Windows flag; a POSIX rename has none.
FileResult rename_replace(const std::string& from, const std::string& to, bool /*write_through*/) {
  // rename replaces an existing `to` in one step.
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return FileResult::failed(posix::errno_text(errno));
}

namespace {

StepOutcome step_of(int e) {
  if (e == EEXIST) return StepOutcome::Exists;
  if (e == ENOENT) return StepOutcome::NoFolder;
  return StepOutcome::Failed;
}

// The unnamed way: a file opened with O_TMPFILE has no name until linkat gives it one, so no
// temporary is left behind by a crash and the park costs no unlink. Absent when this file
// system or system cannot do it, or a link fails other than on a taken name: the named way
// then takes over.
std::optional<NewFileOutcome> write_unnamed(const std::string& dir, std::string_view data,
                                            const NameSource& next_name) {
#ifdef O_TMPFILE
  // No stat first: a missing folder shows in the open's own failure.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  // Only ENOENT is reported as a missing folder; any other open failure gives nullopt and so the
  // named way.
  if (fd < 0) {
    if (errno == ENOENT) return NewFileOutcome::NoFolder;
    return std::nullopt;
  }
  // Failed stays when the write fails or when next_name runs out of names.
  std::optional<NewFileOutcome> result = NewFileOutcome::Failed;
  if (posix::write_all(fd, data)) {
    // Linking by the descriptor's /proc name needs no privilege (AT_EMPTY_PATH would).
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (auto name = next_name();; name = next_name()) {
      if (!name) break;
      const std::string path = dir + "/" + *name;
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        result = NewFileOutcome::Written;
        break;
      }
      // EEXIST moves on to the next name; any other link error gives nullopt, and the unnamed file
      // goes away at close.
      if (errno != EEXIST) {
        result = std::nullopt;
        break;
      }
    }
  }
  ::close(fd);
  return result;
#else
  (void)dir, (void)data, (void)next_name;
  return std::nullopt;
#endif
}

}  // namespace

StepOutcome create_file_exclusive(const std::string& path, std::string_view data, bool owner_only) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC,
                        owner_only ? 0600 : 0666);
  // With O_EXCL an existing path maps to Exists, and a missing folder (ENOENT) to NoFolder.
  if (fd < 0) return step_of(errno);
  const bool ok = posix::write_all(fd, data);
  if (::close(fd) == 0 && ok) return StepOutcome::Done;
  // errno is kept across the unlink, so callers still see the write's or close's error.
  const int error = errno;
  ::unlink(path.c_str());  // a partial file must not stay behind
  errno = error;
  return StepOutcome::Failed;
}

StepOutcome move_no_replace(const std::string& from, const std::string& to) {
  // link() fails when the target exists, so no other writer's file is ever replaced.
  if (::link(from.c_str(), to.c_str()) != 0) {
    // Any other failure, such as a missing `from`, gives Failed.
    return errno == EEXIST ? StepOutcome::Exists : StepOutcome::Failed;
  }
  ::unlink(from.c_str());
  return StepOutcome::Done;
}

NewFileOutcome write_new_file(const std::string& dir, std::string_view data,
                              const NameSource& next_name) {
  // The named way runs only when the unnamed way answers nullopt.
  if (const auto unnamed = write_unnamed(dir, data, next_name)) return *unnamed;
  return write_new_file_named(dir, data, next_name);
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat, so a link whose target is gone still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

// Example: size 120, mtime 42 s and 7 ns gives "120:42.7".
std::optional<std::string> file_stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

std::optional<std::uint64_t> modified_ms(const std::string& path) {
  struct stat st {};
  // A modification time before the epoch gives nullopt. Example: 12 s and 345678901 ns gives 12345
  // ms.
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

FileResult set_modified_ms(const std::string& path, std::uint64_t ms) {
  struct timespec times[2] = {};
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(ms / 1000);
  // Example: 12345 ms gives 12 s and 345000000 ns.
  times[1].tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return failed_with_errno();
  return {};
}

// Names come in readdir's order; a folder that cannot be opened gives the same empty list as an
// empty folder.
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

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string link_target_path(const std::string& path) {
  // Bounded as the system bounds a chain of links; a loop ends at the bound's last link.
  constexpr int MOST_LINKS = 40;
  std::string at = path;
  for (int i = 0; i < MOST_LINKS; ++i) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    const auto target = read_link(at);
    if (!target || target->empty()) break;
    // A relative target is taken from the link's folder. Example: "/a/l" pointing to "b" continues
    // at "/a/b".
    at = target->front() == '/' ? *target : parent_of(at) + "/" + *target;
  }
  // The answer is the first path that is not a link, or cannot be lstat'd, even one that does not
  // exist.
  return at;
}

std::optional<std::string> make_temp_dir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string templ =
      std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
  // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
  if (::mkdtemp(templ.data()) == nullptr) return std::nullopt;
  return templ;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_path_separator(char c) { return c == '/'; }

char path_separator() { return '/'; }

struct FileReader::Impl {
  int fd = -1;
};

FileReader::FileReader(const std::string& path) : impl_(std::make_unique<Impl>()) {
  // A failed open leaves fd at -1, so is_open is false and read answers nullopt.
  impl_->fd = posix::open_regular(path.c_str(), O_RDONLY);
}

FileReader::~FileReader() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

bool FileReader::is_open() const { return impl_->fd >= 0; }

std::optional<std::size_t> FileReader::read(char* buf, std::size_t size) {
  if (impl_->fd < 0) return std::nullopt;
  for (;;) {
    const ssize_t n = ::read(impl_->fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // 0 means end of file.
    return static_cast<std::size_t>(n);
  }
}

}  // namespace platform
