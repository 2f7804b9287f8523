// Digest records: a compact, line-per-record account of a Claude Code transcript for the kiv
// core: what reached the agent (`input`), what it wrote (`agent`) and which tools it called
// (`tool`). One pass, one line in memory at a time; records stream out as they are known.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest/line_reader.h"
#include "util/json.h"
#include "util/result.h"

namespace digest {

struct ExtractStats {
  std::uint64_t entries = 0;  // lines that parsed as JSON
  std::uint64_t typed = 0;    // typed user turns seen, whether or not they gave a record
  std::uint64_t inputs = 0;   // `input` records written
};

// A typed message stub waiting for the frames the following delivery hook injected for it.
struct PendingInput {
  std::vector<std::string> frames;
  std::string stub;
  std::optional<std::string> ts;
};

// Receives each record line (with its line feed); false when the line could not be written.
using RecordOut = std::function<bool(std::string_view)>;

extern const std::array<std::string_view, 11> TOOL_ARG_KEYS;

// The text of a spill file a delivery hook wrote its over-cap context to; absent when it is gone
// (the pointer then stands as the delivery's input).
using SpillReader = std::function<std::optional<std::string>(const std::string& path)>;

// Reads to the end. A line that is not JSON or not UTF-8 (a torn last line among them) is
// skipped; only a failed read or write ends the extraction early, as an error. A delivery whose
// context went to a spill file is read from it through `read_spill` (none: not followed).
util::Result<ExtractStats> extract_records(LineReader& in, const RecordOut& out,
                                           const SpillReader& read_spill = {});
// Writes the pending stub turn (its frames, or the stub itself) and answers 1; 0 with none.
util::Result<std::uint64_t> flush_pending_input(const RecordOut& out,
                                                std::optional<PendingInput>& pending);

util::Json digest_record(std::string_view role, const std::optional<std::string>& text,
                         const std::optional<util::Json>& tool,
                         const std::optional<std::string>& ts);
bool is_delivery_hook(std::string_view hook_name);
bool is_delivery_hook_success(const util::Json& attachment);
std::optional<std::string> hook_attachment_text(const util::Json& attachment);
std::string tool_arg(const util::Json& input);
std::optional<std::string> scalar_text(const util::Json& value);

}  // namespace digest
