// The transcript scan: what the agent itself wrote since the last look, read from the session's
// transcript past a byte cursor, with its `>>commune<<` passages handed to the commune drop
// instead of being reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hook/base/hook_env.h"

namespace hook {

// At most this many waits of SETTLE_SLEEP_MS for the turn's closing text to land.
inline constexpr int SETTLE_SLEEPS = 6;
inline constexpr std::uint64_t SETTLE_SLEEP_MS = 150;
// How long a scan waits for another hook's scan of the same endpoint. A scan holds it until the
// core took its texts, so parallel tool calls that all found new text take their turns, one core
// call each; a scan with nothing new gives it back at once. Long enough for a burst of them (or a
// Stop's settle wait), short enough that a tool call is never held up long; one that waits it
// out only leaves its text to the next scan.
inline constexpr std::uint64_t SCAN_LOCK_WAIT_MS = 6000;

// "v1 {offset} {transcript path}": the cursor belongs to one transcript, and counts its bytes.
std::string digest_cursor_record(std::uint64_t offset, std::string_view path);
// The offset of a cursor kept for this transcript; absent for a cursor of another transcript,
// an older form or a damaged record.
std::optional<std::uint64_t> parse_digest_cursor(std::string_view record, std::string_view path);

// What one scan found: the agent texts to report (first those an earlier report could not send,
// then the new ones), and the cursor past the lines they came from, which is saved only by
// `commit` or `keep`. Until then the scan keeps the cursor's lock, so no other hook of the
// endpoint reads the same texts; a hook killed before it leaves them for the next scan (a text
// reported twice after a kill, never one lost).
class TranscriptBatch {
 public:
  TranscriptBatch() = default;
  TranscriptBatch(HookEnv& env, std::string_view id);
  ~TranscriptBatch();
  TranscriptBatch(TranscriptBatch&& other) noexcept;
  TranscriptBatch& operator=(TranscriptBatch&&) = delete;
  TranscriptBatch(const TranscriptBatch&) = delete;
  TranscriptBatch& operator=(const TranscriptBatch&) = delete;

  // Saves the cursor, forgets the kept texts and gives the lock back: the core took the texts.
  void commit();
  // Keeps the texts for the next report, then saves the cursor and gives the lock back: the core
  // never had them, and the lines they came from are not read again.
  void keep();
  // `commit` when the core took the texts, else `keep`.
  void settle(bool taken) { taken ? commit() : keep(); }

  std::vector<std::string> texts;

 private:
  friend TranscriptBatch scan_transcript(HookEnv&, std::string_view, std::string_view,
                                         const std::string&, bool);
  void save_cursor();
  void release();

  HookEnv* env_ = nullptr;
  std::string id_;
  std::string cursor_rel_;
  std::optional<std::string> record_;  // the cursor to save
  bool carried_ = false;               // a record of kept texts was there
  bool dirty_ = false;                 // the kept texts are not the batch's: keep writes them
  bool locked_ = false;
};

// The texts an earlier report could not send, then the agent texts new since the cursor (on a
// first look only the last one), commune passages left out (those are dispatched at once); the
// batch's cursor lies past every complete line read. `settle` waits for a closing text. Hooks of
// one endpoint run at once (parallel tool calls, the turn's end), so one scan at a time holds the
// cursor from its read to its commit. A scan that cannot get the cursor in time finds nothing and
// leaves the text to the next scan.
TranscriptBatch scan_transcript(HookEnv& env, std::string_view id, std::string_view sid,
                                const std::string& path, bool settle);

}  // namespace hook
