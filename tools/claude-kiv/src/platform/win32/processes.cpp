// Win32: this process, the process table, and children on pipes.
#include "platform/win32/process_start.h"
#include "platform/win32/wide.h"
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cwctype>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/os.h"

namespace platform {

using win32::Handle;
using win32::last_error_text;
using win32::narrow;
using win32::widen;
using win32::write_handle;

std::uint32_t self_pid() { return GetCurrentProcessId(); }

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
    const std::size_t cap = sizeof entry.szExeFile / sizeof entry.szExeFile[0];
    const std::size_t len = wcsnlen(entry.szExeFile, cap);
    rows.push_back({narrow(std::wstring_view(entry.szExeFile, len)), entry.th32ProcessID,
                    entry.th32ParentProcessID});
  }
  CloseHandle(snap);
  return rows;
}

namespace {

std::wstring upper(std::wstring_view s) {
  std::wstring out(s);
  for (auto& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

// Names compare without regard to case, as the system compares them.
std::string fold_name(std::string_view name) { return narrow(upper(widen(name))); }

}  // namespace

void win32::append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++backslashes;
    if (i == arg.size()) {
      cmd.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      cmd.append(backslashes * 2 + 1, L'\\');
      cmd += L'"';
    } else {
      cmd.append(backslashes, L'\\');
      cmd += arg[i];
    }
  }
  cmd += L'"';
}

std::wstring win32::command_line(const ProcessSpec& spec) {
  std::wstring cmd;
  append_quoted(cmd, widen(spec.program));
  for (const auto& a : spec.args) {
    cmd += L' ';
    append_quoted(cmd, widen(a));
  }
  return cmd;
}

std::wstring win32::build_env_block(const ProcessSpec& spec) {
  const EnvPlan plan(spec, fold_name);
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1) {
      const std::wstring_view entry(p);
      if (plan.keeps(narrow(env_entry_name(entry)))) entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(block);
  }
  for (const auto& added : plan.added()) entries.push_back(widen(added));
  // The system expects the block sorted by name.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return upper(env_entry_name(std::wstring_view(a))) <
           upper(env_entry_name(std::wstring_view(b)));
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

namespace {

struct Spawned {
  HANDLE process = nullptr;
  HANDLE in = nullptr, out = nullptr, err = nullptr;  // our ends of the child's streams
  HANDLE job = nullptr;  // holds the child and all it starts; closing it ends them
};

// Ends the child, and with a job everything it started (a .cmd shim's cmd.exe leaves its node
// behind otherwise).
void end_child(const Spawned& spawned) {
  if (spawned.job == nullptr || !TerminateJobObject(spawned.job, 1)) {
    TerminateProcess(spawned.process, 1);
  }
}

// Starts the program with pipes on its standard streams; an error sentence when it cannot.
std::optional<Spawned> spawn_piped(const ProcessSpec& spec, std::string& error) {
  const auto line = win32::start_line(spec, error);
  if (!line) return std::nullopt;
  const std::string program = narrow(line->application);
  // Our ends are never inheritable; the child's ends are, but only for this one child (the
  // handle list below), so no other child, ours or a concurrent one, can hold them open.
  Handle in_r, in_w, out_r, out_w, err_r, err_w;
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
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_buf(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    error = "cannot prepare the start of " + program + ": " + last_error_text();
    return std::nullopt;
  }
  const bool listed = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                inherited, sizeof inherited, nullptr, nullptr);
  if (!listed) {
    error = "cannot prepare the start of " + program + ": " + last_error_text();
    DeleteProcThreadAttributeList(list);
    return std::nullopt;
  }

  std::wstring cmd = line->command_line;
  std::wstring env = win32::build_env_block(spec);
  const std::wstring cwd = widen(spec.cwd);
  // The child joins its job before it runs a single instruction, so nothing it starts escapes.
  const DWORD suspended = spec.end_tree ? CREATE_SUSPENDED : 0;

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in_r.h;
  si.StartupInfo.hStdOutput = out_w.h;
  si.StartupInfo.hStdError = err_w.h;
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  const BOOL created = CreateProcessW(
      line->application.c_str(), cmd.data(), nullptr, nullptr, TRUE,
      CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | suspended,
      env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
  const std::string start_failure = created ? "" : last_error_text();
  DeleteProcThreadAttributeList(list);
  if (!created) {
    error = "cannot start " + program + ": " + start_failure;
    return std::nullopt;
  }
  HANDLE job = nullptr;
  if (suspended != 0) {
    // Where the system refuses the job (an enclosing job that forbids it), the child alone is
    // ended at the deadline.
    job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr &&
        (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
         !AssignProcessToJobObject(job, pi.hProcess))) {
      CloseHandle(job);
      job = nullptr;
    }
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  Spawned spawned{pi.hProcess, in_w.h, out_r.h, err_r.h, job};
  in_w.h = out_r.h = err_r.h = nullptr;
  return spawned;
}

int wait_exit_code(HANDLE process) {
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return static_cast<int>(code);
}

// The pipe pumps of one child, a thread for each pipe. The pump threads share this with their
// owner, so a pump still blocked on a pipe that a descendant holds open can be left behind
// safely.
struct Pumps {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  std::uint64_t progress = 0;  // bumped on every read and every finished pump
  std::string input, out, err;
  bool out_ended = false;         // standard output's pump has finished
  std::size_t cap = SIZE_MAX;     // of out and err together
  std::atomic<bool> over{false};  // past the cap: reading has stopped

  void read(HANDLE h, std::string Pumps::*into) {
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h, buf, sizeof buf, &n, nullptr) || n == 0) break;
      std::lock_guard<std::mutex> lock(mutex);
      (this->*into).append(buf, n);
      ++progress;
      changed.notify_all();
      if (out.size() + err.size() > cap) {
        over = true;
        break;
      }
    }
  }
};

void start_pump(const std::shared_ptr<Pumps>& pumps, HANDLE h, std::string Pumps::*into) {
  {
    std::lock_guard<std::mutex> lock(pumps->mutex);  // an earlier pump may be ending already
    ++pumps->running;
  }
  std::thread([pumps, h, into] {
    if (into == nullptr) {
      (void)write_handle(h, pumps->input);
    } else {
      pumps->read(h, into);
    }
    CloseHandle(h);
    std::lock_guard<std::mutex> lock(pumps->mutex);
    if (into == &Pumps::out) pumps->out_ended = true;
    --pumps->running;
    ++pumps->progress;
    pumps->changed.notify_all();
  }).detach();
}

}  // namespace

bool start_detached(const ProcessSpec& spec, std::string& error) {
  const auto line = win32::start_line(spec, error);
  if (!line) return false;
  std::wstring cmd = line->command_line;
  std::wstring env = win32::build_env_block(spec);
  const std::wstring cwd = widen(spec.cwd);
  // No handle is inherited and the standard ones are none, so the hook's output pipe closes
  // with the hook.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION pi{};
  // Out of the job a caller may close over its children; an enclosing job that forbids leaving
  // it still lets the child start inside.
  BOOL created = CreateProcessW(line->application.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                                flags | CREATE_BREAKAWAY_FROM_JOB, env.data(),
                                cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  if (!created) {
    cmd = line->command_line;
    created = CreateProcessW(line->application.c_str(), cmd.data(), nullptr, nullptr, FALSE, flags,
                             env.data(), cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  }
  if (!created) {
    error = "cannot start " + narrow(line->application) + ": " + last_error_text();
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

ProcessResult run_process(const ProcessSpec& spec) {
  ProcessResult result;
  const auto spawned = spawn_piped(spec, result.start_error);
  if (!spawned) return result;
  result.started = true;

  auto pumps = std::make_shared<Pumps>();
  pumps->input = spec.stdin_text.value_or("");
  if (spec.output_cap) pumps->cap = *spec.output_cap;
  start_pump(pumps, spawned->in, nullptr);
  start_pump(pumps, spawned->out, &Pumps::out);
  start_pump(pumps, spawned->err, &Pumps::err);
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      spec.timeout_ms ? std::optional(steady_after(*spec.timeout_ms)) : std::nullopt;
  for (;;) {
    // With a cap the wait is cut in slices, to see a child that writes past it.
    DWORD slice = spec.output_cap ? static_cast<DWORD>(EXIT_CHECK.count()) : INFINITE;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      // Below INFINITE, which would wait past the deadline.
      const long long most = std::min<DWORD>(slice, INFINITE - 1);
      slice = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, most));
    }
    if (WaitForSingleObject(spawned->process, slice) != WAIT_TIMEOUT) break;
    if (pumps->over) break;
    if (deadline && Clock::now() >= *deadline) {
      end_child(*spawned);
      result.timed_out = true;
      break;
    }
  }
  const auto cap = Clock::now() + EXITED_DRAIN_CAP;
  std::unique_lock<std::mutex> lock(pumps->mutex);
  while (pumps->running > 0 && Clock::now() < cap && !pumps->over) {
    const std::uint64_t seen = pumps->progress;
    const bool moved = pumps->changed.wait_for(lock, EXITED_QUIET, [&] {
      return pumps->running == 0 || pumps->progress != seen || pumps->over;
    });
    if (!moved) break;
  }
  if (pumps->over) {
    // Whether the child or something it left behind wrote past the cap, the whole tree ends.
    end_child(*spawned);
    result.over_cap = true;
    std::string().swap(pumps->out);
    std::string().swap(pumps->err);
  }
  if (pumps->running == 0) {
    result.out = std::move(pumps->out);
    result.err = std::move(pumps->err);
  } else {
    result.out = pumps->out;
    result.err = pumps->err;
  }
  lock.unlock();
  result.exit_code = wait_exit_code(spawned->process);
  if (spawned->job != nullptr) CloseHandle(spawned->job);
  return result;
}

namespace {

class Win32ChildIo final : public ChildIo {
 public:
  explicit Win32ChildIo(const Spawned& io) : io_(io), pumps_(std::make_shared<Pumps>()) {
    start_pump(pumps_, io_.out, &Pumps::out);
    start_pump(pumps_, io_.err, &Pumps::err);
  }

  ~Win32ChildIo() override {
    std::string out, err;
    if (!finished_) finish(out, err);
  }

  bool write(std::string_view text) override {
    return io_.in != nullptr && write_handle(io_.in, text);
  }

  bool read_more(std::string& out, std::uint64_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(pumps_->mutex);
    pumps_->changed.wait_until(lock, steady_after(timeout_ms),
                               [&] { return !pumps_->out.empty() || pumps_->out_ended; });
    if (pumps_->out.empty()) return !pumps_->out_ended;
    out += pumps_->out;
    pumps_->out.clear();
    return true;
  }

  int finish(std::string& out, std::string& err) override {
    finished_ = true;
    if (io_.in != nullptr) CloseHandle(io_.in);
    io_.in = nullptr;
    {
      // Each pump closes its pipe when it ends.
      std::unique_lock<std::mutex> lock(pumps_->mutex);
      pumps_->changed.wait(lock, [&] { return pumps_->running == 0; });
    }
    if (io_.job != nullptr) CloseHandle(io_.job);
    io_.job = nullptr;
    out += pumps_->out;  // read but not yet handed out
    err = std::move(pumps_->err);
    return wait_exit_code(io_.process);
  }

 private:
  Spawned io_;
  std::shared_ptr<Pumps> pumps_;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<ChildIo> start_child(const ProcessSpec& spec, std::string& error) {
  const auto spawned = spawn_piped(spec, error);
  if (!spawned) return nullptr;
  return std::make_unique<Win32ChildIo>(*spawned);
}

}  // namespace platform
