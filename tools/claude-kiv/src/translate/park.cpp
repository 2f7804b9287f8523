#include "translate/park.h"

#include <atomic>

#include "claude_code/claude_code.h"
#include "platform/platform.h"
#include "stub/stub.h"
#include "util/text.h"

namespace translate {

namespace {

// Bounds the retries when other writers already hold the names we pick.
constexpr int MAX_NAME_TRIES = 1000;

std::atomic<std::uint64_t> park_sequence{0};

}  // namespace

std::optional<std::string> msg_stub(const tag_scan::Envelope& envelope) {
  if (!envelope.opens_with_attrs() || !envelope.closed()) return std::nullopt;
  const auto sender = envelope.attr("from");
  if (!sender || sender->empty() || util::contains_space(*sender) ||
      sender->find('<') != std::string::npos) {
    return std::nullopt;
  }
  if (util::is_blank(envelope.body())) return std::nullopt;
  return "<msg from=\"" + *sender + "\"/>";
}

bool park_into(const std::string& dir, std::string_view envelope, std::uint64_t ms,
               const std::function<std::uint64_t()>& next_seq) {
  int tries = 0;
  const platform::NameSource next_name = [&]() -> std::optional<std::string> {
    if (tries++ == MAX_NAME_TRIES) return std::nullopt;
    return stub::park_file_name(ms, next_seq());
  };
  auto written = platform::write_new_file(dir, envelope, next_name);
  // The folder is made when the first park finds it missing, not looked for before every park.
  if (written == platform::NewFile::no_folder && platform::create_dirs(dir, /*owner_only=*/true)) {
    written = platform::write_new_file(dir, envelope, next_name);
  }
  return written == platform::NewFile::written;
}

bool park_envelope(const std::optional<std::string>& endpoint_id, std::string_view envelope) {
  // An empty id would park into the bare msgpark folder, which no hook drains.
  if (!endpoint_id || endpoint_id->empty()) return false;
  const auto home = claude_code::home_from_env();
  if (!home) return false;
  const std::string dir = stub::msg_park_dir(*home, *endpoint_id);
  const std::uint64_t ms = platform::now_ms();
  const bool parked = park_into(
      dir, envelope, ms, [] { return park_sequence.fetch_add(1, std::memory_order_relaxed); });
  // A park killed mid-write leaves its temporary: the first park of a process and then one a
  // minute look for such leftovers, so a busy session pays no listing per message.
  static std::string swept_dir;
  static std::uint64_t swept_at = 0;
  if (dir != swept_dir || ms - swept_at >= stub::STALE_TEMPORARY_MS) {
    stub::sweep_stale_temporaries(dir, platform::list_dir(dir), ms);
    swept_dir = dir;
    swept_at = ms;
  }
  return parked;
}

}  // namespace translate
