// The program's only door to the operating system. The portable files beside this header hold
// what both systems share; posix/ and win32/ hold each system's calls, and the build takes the
// folder of the target system. All texts are UTF-8; the Win32 side converts at the boundary.
//
// What a call answers tells its kind:
// - a call that does something to a file or folder (write, append, rename, make, remove, truncate,
//   copy, set a time, make a junction) answers a `FileResult`: true, or false with the system's
//   error text;
// - a call that brings back a value answers `std::optional<T>`, absent when there is none or it
//   cannot be had (a folder's listing answers empty instead: no caller tells the two apart);
// - a question (`is_dir`, `exists`, `is_file`) answers a `bool`;
// - a call with more than two outcomes that callers tell apart answers an `...Outcome` enum, held
//   in a small struct beside what it brings when it brings something (`FileRead`, `LockAttempt`).
// Writes to the standard streams and to a child answer a `bool`: false when the write failed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// ---- program entry and console ----

// The command line as UTF-8 texts (on Windows read as UTF-16 and converted), and the
// standard streams put into binary mode (no CRLF translation, no Ctrl-Z end of input).
std::vector<std::string> init_process(int argc, char** argv);
bool write_stdout(std::string_view text);  // writes and flushes; false on a failed write
void write_stderr(std::string_view text);
std::string read_stdin_all();
// Up to `size` bytes of standard input as they arrive; 0 at end of input.
std::size_t read_stdin_some(char* buf, std::size_t size);
// Reads standard input to its end and drops it, holding no more than one buffer.
void discard_stdin();
bool stdin_is_terminal();
// The device path of this process's controlling terminal (a POSIX terminal device such as
// /dev/pts/3); none without one, and none on Windows, whose consoles have no such path.
std::optional<std::string> controlling_terminal();
// Whether the program on the terminal at `path` reads it key by key: its line discipline is
// switched off (no line editing, no ctrl+s/ctrl+q flow control), as a full-screen program does
// once it reads its input. None when that cannot be told.
std::optional<bool> terminal_reads_keys(const std::string& path);
// One line of standard input without its line feed. A line longer than `max` bytes is not held:
// `too_long` is answered as soon as it passes `max` (so an endless line is told at once), and the
// next call first drops the rest of it.
enum class LineOutcome { Line, TooLong, End };
LineOutcome read_stdin_line(std::string& line, std::size_t max);

// ---- environment, folders, clocks ----

std::optional<std::string> get_env(const std::string& name);
// Sets (or, with no value, removes) a variable of this process; tests use it.
void set_env(const std::string& name, const std::optional<std::string>& value);
std::optional<std::string> current_dir();
std::string self_exe_path();
char path_list_separator();  // ':' or ';'
std::uint64_t now_ms();
void sleep_ms(std::uint64_t ms);

// ---- processes ----

std::uint32_t self_pid();
std::optional<std::uint32_t> parent_pid();

struct SnapshotRow {
  std::string exe_name;  // the executable's file name as the system reports it
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
};
// Every process of the system at one moment; empty when no snapshot can be taken.
std::vector<SnapshotRow> process_snapshot();

struct ProcessSpec {
  std::string program = {};  // a path, or a bare name looked up on PATH
  std::vector<std::string> args = {};
  std::optional<std::string> stdin_text = std::nullopt;
  std::vector<std::pair<std::string, std::string>> env_set = {};
  std::vector<std::string> env_remove = {};  // wins over env_set and inheritance
  std::string cwd = {};                      // empty: inherit
  // Past this many milliseconds the child is killed and the run reports `timed_out`; absent:
  // no limit.
  std::optional<std::uint64_t> timeout_ms = std::nullopt;
  // The child and every process it starts end with the run, not the child alone (a wrapper such
  // as a .cmd shim would otherwise leave the real program running): at the deadline, and when
  // this process is interrupted or ended first. On POSIX the tree is the child's own process
  // group, which SIGINT, SIGTERM and SIGHUP of this process end too; on Windows a job object that
  // closes with this process (and at the end of the run, with whatever the child left behind).
  bool end_tree = false;
  // With `end_tree`, on POSIX the deadline (or the output cap) also ends every descendant the
  // process table showed under the child while the run waited (Linux's /proc), one that left
  // the group (setsid) included. Not for a child that may start a service meant to outlive it
  // (the kiv core's CLI starting its daemon). Windows's job object holds them already.
  bool end_descendants = false;
  // Past this many bytes of standard output and error together the child (with `end_tree`, its
  // tree) is ended and the run reports `over_cap`: a child that writes without end, or leaves a
  // descendant that does, must not fill this process's memory. Absent: no limit.
  std::optional<std::size_t> output_cap = std::nullopt;
};

struct ProcessResult {
  bool started = false;
  std::string start_error;  // one sentence when not started
  int exit_code = -1;
  bool timed_out = false;  // the child was killed at the deadline; exit_code is then not its own
  bool over_cap = false;   // it wrote more than `output_cap`; what was read of it is dropped
  std::string out;
  std::string err;
};

// Runs the program with an argument vector (never a shell), feeding stdin while draining both
// output pipes so that large texts in either direction cannot deadlock.
ProcessResult run_process(const ProcessSpec& spec);

// Starts the program with an argument vector (never a shell) and leaves it running on its own:
// no pipe or handle of this process is passed on (its standard streams read and write the null
// device), and it is out of this process's session and process group (on Windows, detached from
// the console and, where the system lets it, from the job), so that whoever waits for this
// process, its output or its group is not kept waiting by it. False, with one sentence in
// `error`, when it could not start.
bool start_detached(const ProcessSpec& spec, std::string& error);

// A child process with pipes to its standard streams, for a line-by-line conversation with an
// interactive subcommand (tests use it). Its standard error is collected on the side.
class Child {
 public:
  explicit Child(const ProcessSpec& spec);  // spec.stdin_text is not used
  ~Child();                                 // closes the input and waits for the exit
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const;
  const std::string& start_error() const;
  bool write(std::string_view text);
  // One line of standard output without its line feed; false at the end of the output or
  // when no whole line came within the timeout.
  bool read_line(std::string& line, std::uint64_t timeout_ms);
  // Closes the input, drains both outputs and waits: the exit code; what was left unread of
  // standard output and all of standard error in `out` and `err`.
  int finish(std::string& out, std::string& err);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Looks a bare program name up in the absolute entries of PATH. On Windows only real
// executables count (name.exe, or the name itself when it already ends in .exe).
std::optional<std::string> find_program(std::string_view name);

// ---- files ----

// What a file operation answers: true when it was done; false with the system's error text.
class FileResult {
 public:
  FileResult() = default;  // done
  static FileResult failed(std::string error) {
    FileResult r;
    r.error_ = std::move(error);
    return r;
  }
  explicit operator bool() const { return !error_; }
  // The system's error text when it failed, nothing when it was done.
  const std::optional<std::string>& error() const { return error_; }

 private:
  std::optional<std::string> error_;
};

// Every read and append opens regular files only, without waiting: a FIFO or a device in a file's
// place answers as an unreadable (unwritable) file, never blocks the process.
std::optional<std::string> read_file(const std::string& path);
// A small record of this program's own, read whole when it holds at most `max` bytes and never
// read past that. The program never makes a link in a record's place, so one there is refused,
// not followed: a link could name any file of any size.
enum class SmallReadOutcome { Read, Missing, Unreadable, Linked, TooLong };
struct SmallRead {
  SmallReadOutcome outcome = SmallReadOutcome::Missing;
  std::string text;  // the bytes, when Read
};
SmallRead read_small_file(const std::string& path, std::size_t max);
// The bytes from `offset` to the end, or the first `max_bytes` of them, and the file's length;
// absent when unreadable.
struct FileTail {
  std::string bytes;
  std::uint64_t length = 0;
};
std::optional<FileTail> read_file_from(const std::string& path, std::uint64_t offset,
                                       std::uint64_t max_bytes = UINT64_MAX);
// A read that tells a missing file from an unreadable one, for rewriting the user's own files.
enum class ReadOutcome { Read, Missing, Unreadable };
struct FileRead {
  ReadOutcome outcome = ReadOutcome::Missing;
  std::string text;   // the bytes, when Read
  std::string error;  // the system's error text, when not Read
};
FileRead read_file_checked(const std::string& path);
// Writes a temporary sibling and renames it over the target. The temporary is created new under
// a name no other process can foresee (`temp_sibling`), so nothing planted there is followed.
FileResult write_file_atomic(const std::string& path, std::string_view data,
                             bool owner_only = false);
// A path beside `path` for a temporary: `path`, `tag` and a random part. Whoever creates it must
// create it new (a link or file already there is refused, not followed).
std::string temp_sibling(const std::string& path, std::string_view tag);
// Appends to a file; a symbolic link in the file's place is refused, not followed.
FileResult append_file(const std::string& path, std::string_view data, bool owner_only = false);
// Appends one line (`line` ends with a line feed) so that the file never holds part of it: when
// the file does not end with a line feed (an older torn line) one goes first, and when the write
// fails partway (a full disk) what was written of it is cut off again. Links are followed: the
// file is another program's.
FileResult append_whole_line(const std::string& path, std::string_view line);
// Creates `path`, which must not exist yet (a file or link there is refused, not followed), with
// the data and flushes it to the disk, so that a rewrite is durable before it takes the file's
// name. Its permission bits are those of `mode_of` when that file exists, else owner-only
// (POSIX; Windows files take their folder's access rules).
FileResult write_file_durable(const std::string& path, std::string_view data,
                              const std::string& mode_of);
// Copies a file to a path where nothing may exist yet, with the source's permission bits.
FileResult copy_file_new(const std::string& from, const std::string& to);
FileResult truncate_file(const std::string& path);
// With owner_only the folders it makes are the owner's alone (0700 on POSIX).
FileResult create_dirs(const std::string& path, bool owner_only = false);
FileResult remove_file(const std::string& path);
FileResult remove_tree(const std::string& path);
// With `write_through` (Windows) the rename reaches the disk before it answers.
FileResult rename_replace(const std::string& from, const std::string& to,
                          bool write_through = false);
// Writes `data` to a new file in the folder `dir` that only its owner may read, and gives it the
// first free name that `next_name` offers (absent: stop trying). No reader ever sees part of the
// file under a name, and no file that exists is replaced. Where the file cannot be written
// without a name, a temporary "<first name>.<process id>.tmp" in `dir` stands in; a failed step
// leaves it there.
enum class NewFileOutcome { Written, NoFolder, Failed };
using NameSource = std::function<std::optional<std::string>()>;
NewFileOutcome write_new_file(const std::string& dir, std::string_view data,
                              const NameSource& next_name);
bool is_dir(const std::string& path);
bool exists(const std::string& path);
std::optional<std::uint64_t> file_size(const std::string& path);
// Length and modification time as one comparable text; absent when the file is missing.
std::optional<std::string> file_stamp(const std::string& path);
// The last modification, in milliseconds since the Unix epoch; absent when the file is missing.
std::optional<std::uint64_t> modified_ms(const std::string& path);
// Sets the modification time (tests age files with it).
FileResult set_modified_ms(const std::string& path, std::uint64_t ms);
// Entry names of a folder (without "." and ".."), unsorted; empty when unreadable.
std::vector<std::string> list_dir(const std::string& path);
// The target of a symbolic link or directory junction; absent when the path is neither.
std::optional<std::string> read_link(const std::string& path);
// The path a chain of symbolic links starting at `path` ends at (the path itself when it is no
// link; the last link's target when that is missing), so that a rewrite through a temporary
// and a rename replaces the file, not the link that names it.
std::string link_target_path(const std::string& path);
// A new, empty folder in the system's temporary folder, its name starting with `prefix`; absent
// when none can be made.
std::optional<std::string> make_temp_dir(std::string_view prefix);

// A regular file (links followed), not a folder or a device.
bool is_file(const std::string& path);
// "/" everywhere; on Windows "\\" too.
bool is_path_separator(char c);
// The separator this system writes between a folder and a name: '/', or '\\' on Windows.
char path_separator();
// `name` inside `dir`, joined in the style of `dir`: by the separator it already uses (its last
// one), or this system's own when it has none; a separator inside `name` is written the same way
// and none is added when `dir` is empty or already ends in one. A path shown to a person or
// handed to another program thus reads in one style ("C:/cfg/projects", never "C:/cfg\\projects").
std::string join_path(std::string_view dir, std::string_view name);
// The text with every separator this system accepts written as `path_separator()`.
std::string native_separators(std::string_view path);

// A file read piece by piece, for inputs too large to hold whole. Other writers may keep
// appending while it is read.
class FileReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool is_open() const;
  // Up to `size` bytes; 0 at the end of the file; absent on a read error.
  std::optional<std::size_t> read(char* buf, std::size_t size);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- locks ----

// What an attempt at an exclusive lock answers (the locks are in file_lock.h and
// shared_record.h; each system's half answers it too).
enum class LockOutcome {
  Held,         // this process holds the lock
  Busy,         // another holder has it
  Unavailable,  // the lock file cannot be opened or locked at all
};

}  // namespace platform
