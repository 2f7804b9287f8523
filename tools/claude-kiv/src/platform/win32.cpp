// Win32 side of the platform layer: the product build. Texts cross the boundary as UTF-16.
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h must come before the headers that build on it.
// clang-format off
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winioctl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace platform {

namespace {

// The first call only measures, the second fills a string of exactly that size. Empty input
// returns at once so the converter is never handed a zero length.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Unpaired surrogates become U+FFFD (the system converter's default for invalid input).
std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  // Same two-pass shape as widen: measure in UTF-8 bytes, then convert into a string of that size.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// GetLastError is read first, before any other call can overwrite it. The message buffer is
// allocated by the system and freed with LocalFree.
std::string last_error_text() {
  const DWORD code = GetLastError();
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n > 0 ? narrow(std::wstring_view(buf, n)) : "";
  if (buf != nullptr) LocalFree(buf);
  // Trailing line ends, spaces and periods are trimmed so the text fits inside a sentence: "The
  // system cannot find the file specified.\r\n" loses its last three characters.
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // When the system has no text for the code, the number itself is given, as "error 1234".
  return text.empty() ? "error " + std::to_string(code) : text;
}

// Writes in chunks of at most 1 MiB so each length fits a DWORD, and loops because WriteFile may
// write fewer bytes than asked.
bool write_handle(HANDLE h, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1 << 20));
    DWORD n = 0;
    if (!WriteFile(h, data.data() + done, chunk, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

// False when a read fails before the end of the file.
bool read_handle_all(HANDLE h, std::string& out) {
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return false;
    // A successful read of zero bytes is the end of the file or of the pipe.
    if (n == 0) return true;
    out.append(buf, n);
  }
}

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

// Only a drive letter with a separator ("C:\x") or a leading double separator ("\\server\share")
// counts; "C:x" and "\x" depend on the current drive or folder and are refused.
bool is_absolute(std::wstring_view p) {
  if (p.size() >= 3 && std::iswalpha(p[0]) && p[1] == L':' && is_sep(p[2])) return true;
  return p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]);
}

// Quoting by the rules the C runtime uses to split a command line back into argv.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  // An argument with no whitespace or quote is appended bare; an empty one falls through so that
  // it is written as "" and survives as an empty argument.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      // Backslashes before the closing quote are doubled so that they do not escape it: `a b\`
      // becomes "a b\\".
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Backslashes before a quote are doubled and one more escapes the quote: `a\"b` becomes
      // "a\\\"b".
      cmd.append(backslashes * 2 + 1, L'\\');
      cmd += L'"';
    } else {
      // Backslashes before any other character are literal and pass unchanged.
      cmd.append(backslashes, L'\\');
      cmd += arg[i];
    }
  }
  cmd += L'"';
}

// Environment names are compared case-insensitively, so both sides of each comparison go through
// this.
std::wstring upper(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

std::wstring env_name(std::wstring_view entry) {
  // Entries like "=C:=C:\dir" start with '='; their name runs to the second '='.
  const auto eq = entry.find(L'=', 1);
  // With no second '=' the find gives npos and the whole entry is taken as the name.
  return std::wstring(entry.substr(0, eq));
}

// Builds a block for CreateProcessW from this process's own environment: every name in env_remove
// or env_set is dropped from it, then each env_set pair is added back unless env_remove also names
// it, so removal wins. Entries are sorted by upper-cased name, each ends in a NUL, and one more
// NUL closes the block.
std::wstring build_env_block(const ProcessSpec& spec) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> drop;
  for (const auto& r : spec.env_remove) drop.push_back(upper(widen(r)));
  for (const auto& [k, v] : spec.env_set) drop.push_back(upper(widen(k)));
  // When the environment cannot be fetched, the block holds only the env_set entries.
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      const std::wstring name = upper(env_name(entry));
      if (std::find(drop.begin(), drop.end(), name) == drop.end()) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : spec.env_set) {
    const std::wstring name = upper(widen(k));
    bool removed = false;
    for (const auto& r : spec.env_remove) removed = removed || upper(widen(r)) == name;
    if (!removed) entries.push_back(widen(k) + L"=" + widen(v));
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper(env_name(a)) < upper(env_name(b));
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// Owns one handle. Both null and INVALID_HANDLE_VALUE count as empty, since CreateFileW reports
// failure with the latter; copying is deleted so a handle is closed once.
struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  void reset() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

}  // namespace

std::vector<std::string> init_process(int argc, char** argv) {
  // Binary mode keeps the C runtime from turning line feeds into CR LF on the standard streams.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  int n = 0;
  // The arguments come from the wide command line and are narrowed to UTF-8; `argv` is used only
  // when that split fails.
  if (wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n)) {
    for (int i = 0; i < n; ++i) args.push_back(narrow(wargv[i]));
    LocalFree(wargv);
    return args;
  }
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool write_stdout(std::string_view text) {
  return write_handle(GetStdHandle(STD_OUTPUT_HANDLE), text);
}

void write_stderr(std::string_view text) {
  (void)write_handle(GetStdHandle(STD_ERROR_HANDLE), text);
}

// The request is capped at 1 GiB to fit a DWORD. A failed read answers 0, as the end of input
// does, so callers treat a broken pipe as the end.
std::size_t read_stdin_some(char* buf, std::size_t size) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, want, &n, nullptr)) return 0;
  return n;
}

std::optional<std::string> get_env(const std::string& name) {
  const std::wstring wname = widen(name);
  // Clearing the last error tells a variable that is set but empty (0 with no error, answered as
  // "") from a missing one.
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call answers the size with its terminating NUL; the second answers the length
  // without it, which the resize trims to.
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return narrow(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
  // An absent value passes null, which removes the variable.
  SetEnvironmentVariableW(widen(name).c_str(), value ? widen(*value).c_str() : nullptr);
}

std::optional<std::string> current_dir() {
  // The same two-call pattern: the size with its NUL, then the length without it; either call
  // failing gives nothing.
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return std::nullopt;
  std::wstring dir(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0) return std::nullopt;
  dir.resize(got);
  return narrow(dir);
}

std::string self_exe_path() {
  // 32768 wide characters is the longest path the system supports. A failed call answers 0 and so
  // yields an empty string.
  std::wstring buf(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return narrow(buf);
}

char path_list_separator() { return ';'; }

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // Wall-clock milliseconds; a clock set before the epoch reads as 0 rather than wrapping.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void sleep_ms(std::uint64_t ms) {
  // The wait is clamped below INFINITE so that a huge request never becomes an endless sleep.
  Sleep(static_cast<DWORD>(std::min<std::uint64_t>(ms, INFINITE - 1)));
}

std::uint32_t self_pid() { return GetCurrentProcessId(); }

// Looks this process up in a full process snapshot; absent when it is not listed or the snapshot
// fails.
std::optional<std::uint32_t> parent_pid() {
  const DWORD me = GetCurrentProcessId();
  for (const auto& row : process_snapshot()) {
    if (row.pid == me) return row.parent_pid;
  }
  return std::nullopt;
}

std::vector<SnapshotRow> process_snapshot() {
  std::vector<SnapshotRow> rows;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return rows;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    // szExeFile is a fixed array, so its length is bounded by the array's capacity rather than
    // trusted to end in a NUL.
    const std::size_t cap = sizeof entry.szExeFile / sizeof entry.szExeFile[0];
    const std::size_t len = wcsnlen(entry.szExeFile, cap);
    rows.push_back({narrow(std::wstring_view(entry.szExeFile, len)), entry.th32ProcessID,
                    entry.th32ParentProcessID});
  }
  CloseHandle(snap);
  return rows;
}

// Resolves only real executables: ".exe" is appended unless the last four characters already spell
// it in any case ("kiv" becomes "kiv.exe", "Kiv.EXE" is kept). Each absolute PATH entry is tried
// in order, and the first candidate that exists and is not a folder wins.
std::optional<std::string> find_program(std::string_view name) {
  if (name.find_first_of("/\\") != std::string_view::npos) return std::string(name);
  std::string file(name);
  const auto lower_end = [&] {
    std::string tail = file.size() >= 4 ? file.substr(file.size() - 4) : "";
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail;
  }();
  // Only real executables: a kiv.cmd or kiv.bat would be re-parsed by cmd.exe.
  if (lower_end != ".exe") file += ".exe";
  const auto path = get_env("PATH");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  while (start <= path->size()) {
    auto end = path->find(';', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    start = end + 1;
    // A quoted PATH entry such as "C:\Program Files\x" has its quotes stripped before it is
    // tested.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (dir.empty() || !is_absolute(widen(dir))) continue;  // never the current folder
    const std::string candidate =
        dir + (is_sep(static_cast<wchar_t>(dir.back())) ? "" : "\\") + file;
    const DWORD attrs = GetFileAttributesW(widen(candidate).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return std::nullopt;
}

namespace {

// Raw handles with no owner; whoever receives them closes each one.
struct Spawned {
  HANDLE process = nullptr;
  HANDLE in = nullptr, out = nullptr, err = nullptr;  // our ends of the child's streams
};

// Starts the program with pipes on its standard streams; an error sentence when it cannot.
std::optional<Spawned> spawn_piped(const ProcessSpec& spec, std::string& error) {
  // The program is resolved to a full path first, since CreateProcessW is given it as the
  // application name.
  const auto program = find_program(spec.program);
  if (!program) {
    error = "cannot find " + spec.program + " on PATH";
    return std::nullopt;
  }
  // Our ends are never inheritable; the child's ends are, but only for this one child (the
  // handle list below), so no other child, ours or a concurrent one, can hold them open.
  Handle in_r, in_w, out_r, out_w, err_r, err_w;
  // Null security attributes make every pipe end non-inheritable; only the child's ends are
  // switched on below.
  if (!CreatePipe(&in_r.h, &in_w.h, nullptr, 0) || !CreatePipe(&out_r.h, &out_w.h, nullptr, 0) ||
      !CreatePipe(&err_r.h, &err_w.h, nullptr, 0)) {
    error = "cannot create a pipe: " + last_error_text();
    return std::nullopt;
  }
  HANDLE inherited[3] = {in_r.h, out_w.h, err_w.h};
  for (HANDLE h : inherited) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  // Without the list the child would inherit every inheritable handle of this process, such
  // as the hook's own output pipe, and a descendant that outlives it would keep that open.
  SIZE_T list_size = 0;
  // This first call only answers the size the list needs, and fails by design.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_buf(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    error = "cannot prepare the start of " + *program + ": " + last_error_text();
    return std::nullopt;
  }
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr);
  if (!listed) {
    error = "cannot prepare the start of " + *program + ": " + last_error_text();
    DeleteProcThreadAttributeList(list);
    return std::nullopt;
  }

  const std::wstring wprogram = widen(*program);
  std::wstring cmd;
  // The command line starts with the program as it was named, not with its resolved path, so the
  // child's argv[0] is the name it was asked for.
  append_quoted(cmd, widen(spec.program));
  for (const auto& a : spec.args) {
    cmd += L' ';
    append_quoted(cmd, widen(a));
  }
  std::wstring env = build_env_block(spec);
  const std::wstring cwd = widen(spec.cwd);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_r.h;
  si.StartupInfo.hStdOutput = out_w.h;
  si.StartupInfo.hStdError = err_w.h;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  // Inheritance must be on for the handle list to take effect. The environment block is wide,
  // hence CREATE_UNICODE_ENVIRONMENT; the command line is passed writable because CreateProcessW
  // may change it; an empty cwd keeps this process's folder.
  const BOOL created =
      CreateProcessW(wprogram.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT,
                     env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  // The error text is taken before DeleteProcThreadAttributeList can overwrite the last error.
  const std::string start_failure = created ? "" : last_error_text();
  DeleteProcThreadAttributeList(list);
  if (!created) {
    error = "cannot start " + *program + ": " + start_failure;
    return std::nullopt;
  }
  CloseHandle(pi.hThread);
  Spawned spawned{pi.hProcess, in_w.h, out_r.h, err_r.h};
  // Our three ends pass to the caller and are released from their owners. The child's ends stay
  // with their owners and close on return, so that once the child and its descendants are gone,
  // our reads see the end.
  in_w.h = out_r.h = err_r.h = nullptr;
  return spawned;
}

// Blocks until the process ends, then closes its handle; the handle must not be used afterwards.
int wait_exit_code(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

}  // namespace

namespace {

// A descendant of the child (a daemon it starts, say) can inherit the pipes and keep them open
// long after the child is gone. Once the child has exited, what it wrote is already in the
// pipes: reading stops when they stay quiet for a moment, or after a bound.
constexpr auto EXITED_QUIET = std::chrono::milliseconds(250);
// Example: the child exits while a daemon it started holds standard output open. Reading goes on
// while data keeps arriving, stops after 250 ms with none, and never lasts past 2 s.
constexpr auto EXITED_DRAIN_CAP = std::chrono::milliseconds(2000);

// The three pipe pumps of one run. The pump threads share this with the run, so a pump still
// blocked on a pipe that a descendant holds open can be left behind safely.
struct Pumps {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  std::uint64_t progress = 0;  // bumped on every read and every finished pump
  std::string input, out, err;

  // Stops when a read fails or answers zero bytes, which happens once every writer of the pipe has
  // closed it.
  void read(HANDLE h, std::string Pumps::*into) {
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
      std::lock_guard<std::mutex> lock(mutex);
      (this->*into).append(buf, n);
      ++progress;
      changed.notify_all();
    }
  }
};

void start_pump(const std::shared_ptr<Pumps>& pumps, HANDLE h, std::string Pumps::*into) {
  {
    // The count is raised before the thread exists, so run_process can never see zero pumps while
    // one has yet to start.
    std::lock_guard<std::mutex> lock(pumps->mutex);  // an earlier pump may be ending already
    ++pumps->running;
  }
  std::thread([pumps, h, into] {
    // A null member marks the input pump: it writes the whole input, then closing the handle gives
    // the child the end of its input.
    if (into == nullptr) {
      (void)write_handle(h, pumps->input);
    } else {
      pumps->read(h, into);
    }
    // Each pump closes its own handle, then counts itself finished under the lock and wakes the
    // waiter.
    CloseHandle(h);
    std::lock_guard<std::mutex> lock(pumps->mutex);
    --pumps->running;
    ++pumps->progress;
    pumps->changed.notify_all();
  }).detach();
}

}  // namespace

// Starts the child with all three streams piped and waits for it to exit. Output is then drained
// until every pump has finished, until 250 ms pass with no progress, or until the 2 s bound. Pumps
// left behind keep the shared Pumps alive through their own shared_ptr copies.
ProcessResult run_process(const ProcessSpec& spec) {
  ProcessResult result;
  const auto spawned = spawn_piped(spec, result.start_error);
  if (!spawned) return result;
  result.started = true;

  auto pumps = std::make_shared<Pumps>();
  pumps->input = spec.stdin_text.value_or("");
  // The input pump runs on its own thread, so a child that fills its output pipes before reading
  // its input cannot deadlock against us.
  start_pump(pumps, spawned->in, nullptr);
  start_pump(pumps, spawned->out, &Pumps::out);
  start_pump(pumps, spawned->err, &Pumps::err);
  WaitForSingleObject(spawned->process, INFINITE);
  const auto cap = std::chrono::steady_clock::now() + EXITED_DRAIN_CAP;
  std::unique_lock<std::mutex> lock(pumps->mutex);
  while (pumps->running > 0 && std::chrono::steady_clock::now() < cap) {
    const std::uint64_t seen = pumps->progress;
    const bool moved = pumps->changed.wait_for(
        lock, EXITED_QUIET, [&] { return pumps->running == 0 || pumps->progress != seen; });
    // No read and no finished pump within the quiet spell ends the wait, even when pumps remain.
    if (!moved) break;
  }
  if (pumps->running == 0) {
    result.out = std::move(pumps->out);
    result.err = std::move(pumps->err);
  } else {
    // Pumps still running may append to these strings under the mutex later, so they are copied,
    // not moved.
    result.out = pumps->out;
    result.err = pumps->err;
  }
  lock.unlock();
  // The process has already exited, so this returns at once; its work here is to fetch the exit
  // code and close the handle.
  result.exit_code = wait_exit_code(spawned->process);
  return result;
}

// State shared with the two reader threads under `mutex`: `out` keeps what read_line has not yet
// handed out, `err` gathers all of standard error, and `out_ended` becomes true once standard
// output ends. The readers are joined, not detached, so finish can wait for them.
struct Child::Impl {
  Spawned io;
  bool started = false;
  std::string start_error;
  std::mutex mutex;
  std::condition_variable changed;
  std::string out, err;  // read but not yet handed out / all of standard error
  bool out_ended = false;
  std::thread out_reader, err_reader;

  void read_into(HANDLE h, std::string& into, bool* ended) {
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      // A failed read and a zero-byte read both end the stream: `ended` is set under the lock and
      // waiters are woken, so read_line does not wait out its timeout.
      const bool ok = ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0;
      std::lock_guard<std::mutex> lock(mutex);
      if (!ok) {
        if (ended != nullptr) *ended = true;
        changed.notify_all();
        return;
      }
      into.append(buf, n);
      changed.notify_all();
    }
  }
};

Child::Child(const ProcessSpec& spec) : impl_(std::make_unique<Impl>()) {
  const auto spawned = spawn_piped(spec, impl_->start_error);
  if (!spawned) return;
  impl_->io = *spawned;
  impl_->started = true;
  Impl* impl = impl_.get();
  // The threads hold a raw pointer to Impl. This is sound because finish, which the destructor
  // calls, joins them before Impl is freed.
  impl_->out_reader =
      std::thread([impl] { impl->read_into(impl->io.out, impl->out, &impl->out_ended); });
  impl_->err_reader = std::thread([impl] { impl->read_into(impl->io.err, impl->err, nullptr); });
}

Child::~Child() {
  std::string out, err;
  // Output left over at destruction is discarded; the call blocks until the child closes its
  // output pipes.
  if (impl_->started) finish(out, err);
}

bool Child::started() const { return impl_->started; }

const std::string& Child::start_error() const { return impl_->start_error; }

bool Child::write(std::string_view text) {
  // False once finish has closed the input, or when the write fails because the child has stopped
  // reading.
  return impl_->started && impl_->io.in != nullptr && write_handle(impl_->io.in, text);
}

// Waits up to `timeout_ms` for a whole line or the end of output. With "a\nb" pending it answers
// "a" and keeps "b". A last line with no line feed is never answered here; it stays for finish to
// return.
bool Child::read_line(std::string& line, std::uint64_t timeout_ms) {
  if (!impl_->started) return false;
  std::unique_lock<std::mutex> lock(impl_->mutex);
  const bool whole = impl_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return impl_->out.find('\n') != std::string::npos || impl_->out_ended;
  });
  const auto nl = impl_->out.find('\n');
  if (!whole || nl == std::string::npos) return false;
  line.assign(impl_->out, 0, nl);
  impl_->out.erase(0, nl + 1);
  return true;
}

// Closing the input first lets a child that reads to the end of its input finish, which the joins
// below depend on. The readers end only when the child's output pipes close. Clearing `started`
// makes a second call answer -1 and makes the destructor skip it.
int Child::finish(std::string& out, std::string& err) {
  if (!impl_->started) return -1;
  if (impl_->io.in != nullptr) CloseHandle(impl_->io.in);
  impl_->io.in = nullptr;
  impl_->out_reader.join();
  impl_->err_reader.join();
  CloseHandle(impl_->io.out);
  CloseHandle(impl_->io.err);
  out = std::move(impl_->out);
  err = std::move(impl_->err);
  impl_->started = false;
  return wait_exit_code(impl_->io.process);
}

std::optional<std::string> read_file(const std::string& path) {
  Handle f;
  // The share flags let other processes write, rename or delete the file while it is being read.
  f.h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  LARGE_INTEGER size{};
  // The size is only a hint for reserving; the read itself goes on to the actual end.
  if (GetFileSizeEx(f.h, &size)) out.reserve(static_cast<std::size_t>(size.QuadPart));
  if (!read_handle_all(f.h, out)) return std::nullopt;
  return out;
}

// `length` is the size at open time. From a 100-byte file, offset 40 gives the last 60 bytes;
// offset 120 gives no bytes but still a length of 100, so the caller can see that the file shrank.
std::optional<FileTail> read_file_from(const std::string& path, std::uint64_t offset) {
  Handle f;
  f.h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(f.h, &size)) return std::nullopt;
  FileTail tail;
  tail.length = static_cast<std::uint64_t>(size.QuadPart);
  LARGE_INTEGER pos{};
  pos.QuadPart = static_cast<LONGLONG>(offset);
  if (offset <= tail.length && SetFilePointerEx(f.h, pos, nullptr, FILE_BEGIN) &&
      !read_handle_all(f.h, tail.bytes)) {
    return std::nullopt;
  }
  return tail;
}

namespace {

// Opens `path` with the given disposition and access, and writes all of `data`; the handle closes
// on return. By default others may read or delete the file but not write it meanwhile.
bool write_new(const std::string& path, std::string_view data, DWORD disposition, DWORD access,
               DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE) {
  Handle f;
  f.h = CreateFileW(widen(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return false;
  return write_handle(f.h, data);
}

}  // namespace

bool write_file_atomic(const std::string& path, std::string_view data, bool /*owner_only*/) {
  // The temporary sits beside the target, so the move below stays within one volume and replaces
  // the target in a single step.
  const std::string tmp = path + ".tmp" + std::to_string(GetCurrentProcessId());
  // On a failed write or move, the partial temporary is removed so none is left behind.
  if (!write_new(tmp, data, CREATE_ALWAYS, GENERIC_WRITE)) {
    DeleteFileW(widen(tmp).c_str());
    return false;
  }
  if (!MoveFileExW(widen(tmp).c_str(), widen(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(widen(tmp).c_str());
    return false;
  }
  return true;
}

bool append_file(const std::string& path, std::string_view data, bool /*owner_only*/) {
  // Other processes append to the same file at the same time (hook runs of one session).
  return write_new(path, data, OPEN_ALWAYS, FILE_APPEND_DATA,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

bool write_file_exclusive(const std::string& path, std::string_view data) {
  // CREATE_NEW fails when the file exists, so of several processes racing to create it, only one
  // succeeds.
  return write_new(path, data, CREATE_NEW, GENERIC_WRITE);
}

bool truncate_file(const std::string& path) {
  Handle f;
  // TRUNCATE_EXISTING empties the file as it opens, so success is simply a valid handle; a missing
  // file fails.
  f.h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return f.h != INVALID_HANDLE_VALUE;
}

bool is_dir(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(widen(path).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Creates parents first: "C:\a\b" makes "C:\a", then "C:\a\b". Recursion stops at a drive root
// such as "C:", and a failed create still succeeds when the folder now exists, as when another
// process made it first.
bool create_dirs(const std::string& path) {
  if (path.empty()) return false;
  if (is_dir(path)) return true;
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    const bool is_root = parent.size() == 2 && parent[1] == ':';
    if (!is_root && !is_dir(parent) && !create_dirs(parent)) return false;
  }
  return CreateDirectoryW(widen(path).c_str(), nullptr) || is_dir(path);
}

bool remove_file(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0; }

bool remove_tree(const std::string& path) {
  const DWORD attrs = GetFileAttributesW(widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  // Only real folders are emptied; a junction or a folder link is removed as a link, so its
  // target's contents are never touched.
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // Failures inside are not returned; they surface only as the final RemoveDirectoryW failing on
    // a folder that is not empty.
    for (const auto& name : list_dir(path)) remove_tree(path + "\\" + name);
    return RemoveDirectoryW(widen(path).c_str()) != 0;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(widen(path).c_str()) != 0;
  return DeleteFileW(widen(path).c_str()) != 0;
}

bool rename_replace(const std::string& from, const std::string& to) {
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  // With no flags the move fails when `to` exists.
  return MoveFileExW(widen(from).c_str(), widen(to).c_str(), 0) != 0;
}

std::optional<std::uint64_t> file_size(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  // The size comes in two 32-bit halves, joined high half first.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<std::string> file_stamp(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const std::uint64_t size =
      (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  const std::uint64_t mtime =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  // Joins the size and the last-write time, in the file time's 100-nanosecond units, as
  // "size:time", so a change in either changes the stamp.
  return std::to_string(size) + ":" + std::to_string(mtime);
}

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  // Lists names only. A folder that cannot be read gives an empty list, the same as an empty
  // folder.
  HANDLE find = FindFirstFileW(widen(path + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring_view n = data.cFileName;
    if (n == L"." || n == L"..") continue;
    names.push_back(narrow(n));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

namespace {

// The reparse buffer layout (from the driver kit headers, which the plain SDK leaves out).
struct ReparseBuffer {
  ULONG tag;
  // `data_length` counts the bytes that follow this eight-byte header.
  USHORT data_length;
  USHORT reserved;
  // Both offsets count bytes from the start of the path buffer, not from the start of the whole
  // structure.
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  // Symbolic links carry one more ULONG (flags) before the path buffer; junctions do not.
};

}  // namespace

std::optional<std::string> read_link(const std::string& path) {
  Handle f;
  // Access 0 asks for no data rights; OPEN_REPARSE_POINT opens the link itself rather than its
  // target, and BACKUP_SEMANTICS is needed to open a folder at all.
  f.h = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f.h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!DeviceIoControl(f.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                       static_cast<DWORD>(buf.size()), &got, nullptr) ||
      got < sizeof(ReparseBuffer)) {
    return std::nullopt;
  }
  const auto* rb = reinterpret_cast<const ReparseBuffer*>(buf.data());
  // The path buffer follows the header, and for a symbolic link also its flags word; any tag other
  // than a symbolic link or a junction gives nothing.
  std::size_t path_base = sizeof(ReparseBuffer);
  if (rb->tag == IO_REPARSE_TAG_SYMLINK) {
    path_base += sizeof(ULONG);
  } else if (rb->tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return std::nullopt;
  }
  const std::size_t offset = path_base + rb->substitute_offset;
  // The substitute name must lie wholly inside the bytes the call returned.
  if (offset + rb->substitute_length > got) return std::nullopt;
  std::wstring target(reinterpret_cast<const wchar_t*>(buf.data() + offset),
                      rb->substitute_length / sizeof(wchar_t));
  if (target.rfind(L"\\??\\", 0) == 0) target.erase(0, 4);
  return narrow(target);
}

std::string make_temp_dir(std::string_view prefix) {
  wchar_t base[MAX_PATH + 1];
  // A failure here answers 0 and gives an empty path; otherwise the temp folder path is kept at
  // the length the call answered.
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0) return {};
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Example: prefix "kiv-" gives "<temp>kiv-<pid>-<ticks>-<n>". CreateDirectoryW fails when the
    // name exists, so a clash moves on to the next counter value, for at most 100 tries before
    // answering an empty string.
    const std::string dir = narrow(std::wstring_view(base, n)) + std::string(prefix) +
                            std::to_string(GetCurrentProcessId()) + "-" +
                            std::to_string(GetTickCount64()) + "-" + std::to_string(counter++);
    if (CreateDirectoryW(widen(dir).c_str(), nullptr)) return dir;
  }
  return {};
}

}  // namespace platform
