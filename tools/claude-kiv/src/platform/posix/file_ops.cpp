// POSIX side of the checked file operations.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os.h"
#include "platform/posix/fd.h"

namespace platform {

namespace {

using posix::errno_text;

std::optional<std::string> write_fd(int fd, std::string_view data) {
  if (posix::write_all(fd, data)) return std::nullopt;
  return errno_text(errno);
}

// An error text becomes a failed result; none gives the default, successful one.
FileResult result_of(std::optional<std::string> error) {
  return error ? FileResult::failed(std::move(*error)) : FileResult();
}

}  // namespace

std::string system_error_text() { return errno_text(errno); }

FileRead read_file_checked(const std::string& path) {
  FileRead r;
  const int fd = posix::open_regular(path.c_str(), O_RDONLY);
  if (fd < 0) {
    // Only ENOENT means Missing; ENXIO (a FIFO or device) and EISDIR count as Unreadable.
    r.outcome = errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Unreadable;
    r.error = errno == ENXIO ? "not a regular file" : errno_text(errno);
    return r;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.outcome = ReadOutcome::Unreadable;
      r.error = errno_text(errno);
      // The text read so far is dropped, so an Unreadable result never carries part of the file.
      r.text.clear();
      ::close(fd);
      return r;
    }
    if (n == 0) break;
    r.text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  r.outcome = ReadOutcome::Read;
  return r;
}

FileResult write_file_durable(const std::string& path, std::string_view data,
                              const std::string& mode_of) {
  struct stat st {};
  // The permission bits, setuid, setgid and sticky included, are copied from mode_of; a mode_of
  // that cannot be stat'd gives 0600. Example: mode_of at 0644 creates the file with 0644.
  const mode_t mode = ::stat(mode_of.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  // O_EXCL fails with EEXIST if path exists, and O_NOFOLLOW refuses a link in its place.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return FileResult::failed(errno_text(errno));
  // The umask narrowed the bits at creation.
  std::optional<std::string> error;
  // Each step runs only if the earlier ones succeeded; the first error is the one returned.
  if (::fchmod(fd, mode) != 0) error = errno_text(errno);
  if (!error) error = write_fd(fd, data);
  if (!error && ::fsync(fd) != 0) error = errno_text(errno);
  // The close always runs; its error is reported only when nothing failed before it.
  if (::close(fd) != 0 && !error) error = errno_text(errno);
  return result_of(std::move(error));
}

FileResult copy_file_new(const std::string& from, const std::string& to) {
  const FileRead source = read_file_checked(from);
  // The read's error text is passed on as it is, so a missing source gives the text of ENOENT.
  if (source.outcome != ReadOutcome::Read) return FileResult::failed(source.error);
  struct stat st {};
  const mode_t mode = ::stat(from.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return FileResult::failed(errno_text(errno));
  std::optional<std::string> error = write_fd(fd, source.text);
  if (!error && ::fsync(fd) != 0) error = errno_text(errno);
  if (::close(fd) != 0 && !error) error = errno_text(errno);
  // After any failure past the create, the new file is removed, so no partial copy stays behind.
  if (error) ::unlink(to.c_str());
  return result_of(std::move(error));
}

}  // namespace platform
