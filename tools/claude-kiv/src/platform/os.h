// What the portable platform files need from each system's half, and the run policy both
// halves share. Only platform/ and its tests include this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

// ---- locks ----

// A lock file's handle, read-write, the file created when missing. A link in its place is
// refused, not followed (it could name any file to create or cut), and so is anything but a
// regular file; children never inherit it. NO_LOCK_HANDLE when it cannot be opened.
inline constexpr std::intptr_t NO_LOCK_HANDLE = -1;
std::intptr_t open_lock_handle(const std::string& path);
void close_lock_handle(std::intptr_t handle);
// One attempt at the handle's exclusive lock, without waiting; and letting go of it.
LockOutcome try_lock_handle(std::intptr_t handle);
void unlock_handle(std::intptr_t handle);
// Attempts until the lock is taken or `wait_ms` have passed: the last answer. The first retries
// come soon (most holds last microseconds), later ones further apart.
LockOutcome lock_handle_within(std::intptr_t handle, std::uint64_t wait_ms);

// ---- shared records ----

// One byte of a lock file's handle at offset `at`, written and read without the lock. A write
// that fails is not told (a flag that did not land reads as absent); the read is absent when it
// fails or `at` lies at or past the file's end.
void put_byte_at(std::intptr_t handle, char byte, std::uint64_t at);
std::optional<char> byte_at(std::intptr_t handle, std::uint64_t at);

// ---- new files ----

// The system's error text for this thread's last failed call (errno, GetLastError), for a
// portable step that answers a `FileResult` after a system step failed.
std::string system_error_text();

enum class StepOutcome { Done, Exists, NoFolder, Failed };
// Creates `path`, never one that exists, readable by its owner only (or, without `owner_only`,
// by whom the umask allows), and writes `data` to it; a partly written file is removed again.
// A failed step leaves the system's error as the call that failed set it.
StepOutcome create_file_exclusive(const std::string& path, std::string_view data,
                                  bool owner_only = true);
// Moves the file `from` to `to` unless `to` exists; `from` stays when the move fails.
StepOutcome move_no_replace(const std::string& from, const std::string& to);
// `write_new_file` by way of a named temporary: the whole way on systems that cannot write a
// file without a name, the fallback on the others.
NewFileOutcome write_new_file_named(const std::string& dir, std::string_view data,
                                    const NameSource& next_name);

// ---- clocks ----

// The longest span a wait or a deadline is given: a century. Past it a span counts as this long,
// so that adding it to the steady clock (nanoseconds in a signed 64-bit count, its reading
// turned into another clock's by the library) cannot overflow, whatever a setting asked for.
inline constexpr std::uint64_t LONGEST_WAIT_MS = 100ULL * 366 * 24 * 3600 * 1000;
// A span in milliseconds, saturated at LONGEST_WAIT_MS.
std::chrono::milliseconds bounded_wait(std::uint64_t ms);
// The steady clock's reading `ms` milliseconds from now, the span saturated as above.
std::chrono::steady_clock::time_point steady_after(std::uint64_t ms);

// ---- runs ----

// A descendant of a child (a daemon it starts, say) can inherit the output pipes and keep them
// open long after the child is gone. Once the child has exited, what it wrote is already in the
// pipes: reading stops when they stay quiet for a moment, or after a bound. While the child
// runs, the wait for its exit is checked this often.
inline constexpr std::chrono::milliseconds EXIT_CHECK{50};
inline constexpr std::chrono::milliseconds EXITED_QUIET{250};
inline constexpr std::chrono::milliseconds EXITED_DRAIN_CAP{2000};

// How a system finds programs on PATH.
struct ProgramRules {
  char list_separator = ':';
  std::string_view dir_separators = "/";  // the first one joins a folder and a name
  bool quoted_entries = false;            // an entry may be wrapped in double quotes
  std::string_view suffix;                // added unless the name already ends in it (any case)
  bool (*is_absolute)(std::string_view dir) = nullptr;
  bool (*is_program_file)(const std::string& path) = nullptr;
};
const ProgramRules& program_rules();  // this system's
// The walk over one PATH value that every program search shares: in each absolute entry in turn
// (never the current folder), `name` with each suffix in order; the first file `accept` takes.
std::optional<std::string> walk_path(std::string_view name,
                                     std::span<const std::string_view> suffixes,
                                     const std::optional<std::string>& path,
                                     const ProgramRules& rules,
                                     bool (*accept)(const std::string& path));
// The program search over one PATH value. Only absolute entries count, never the current
// folder; a name that holds a folder separator is used as given.
std::optional<std::string> find_program_in(std::string_view name,
                                           const std::optional<std::string>& path,
                                           const ProgramRules& rules);
// Whether `text` ends in `tail`, ASCII letters compared without case (".EXE", ".Cmd").
bool ends_with_any_case(std::string_view text, std::string_view tail);

// A child's environment: the inherited entries whose name is neither removed nor set, then the
// set pairs that are not also removed. `fold` makes names compare as the system compares them
// (none: byte for byte).
using NameFold = std::string (*)(std::string_view name);
class EnvPlan {
 public:
  EnvPlan(const ProcessSpec& spec, NameFold fold);
  bool keeps(std::string_view inherited_name) const;
  const std::vector<std::string>& added() const { return added_; }  // "name=value" entries

 private:
  std::string folded(std::string_view name) const;
  NameFold fold_;
  std::vector<std::string> dropped_;
  std::vector<std::string> added_;
};
// The name of one "name=value" entry. Entries like "=C:=C:\dir" start with '='; their name runs
// to the second '='.
template <class Char>
std::basic_string_view<Char> env_entry_name(std::basic_string_view<Char> entry) {
  return entry.substr(0, entry.find(Char('='), 1));
}

// The pipes and the process behind one `Child`.
class ChildIo {
 public:
  virtual ~ChildIo() = default;
  virtual bool write(std::string_view text) = 0;
  // Waits up to timeout_ms for more standard output and appends what came to `out`; false once
  // standard output has ended.
  virtual bool read_more(std::string& out, std::uint64_t timeout_ms) = 0;
  // Closes the input, drains both outputs and waits: the exit code; the rest of standard output
  // appended to `out`, all of standard error in `err`.
  virtual int finish(std::string& out, std::string& err) = 0;
};
// Null, with one sentence in `error`, when the program cannot be started.
std::unique_ptr<ChildIo> start_child(const ProcessSpec& spec, std::string& error);

}  // namespace platform
