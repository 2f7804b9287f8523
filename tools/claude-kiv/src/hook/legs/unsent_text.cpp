/*
 * Keeps agent text the core has not taken as one state record per id: the "v1 " tag, then a
 * compact JSON array of strings. keep_unsent_text caps the texts to their newest bytes, logs what
 * the cap drops and writes the record. read_unsent_text parses the record back, and a damaged
 * record becomes an empty list after one log line. clear_unsent_text empties the record once the
 * core has the text.
 */
#include "hook/legs/unsent_text.h"

#include <algorithm>
#include <utility>

#include "hook/base/state_paths.h"
#include "hook/base/trace.h"
#include "util/json.h"
#include "util/text.h"

namespace hook {

namespace {

// parse_unsent_text rejects any record that does not begin with this exact lead, trailing space
// included.
constexpr std::string_view TAG = "v1 ";
// Each byte of the room written as JSON takes at most 9 bytes (a text of one control character,
// "\u0001" and its comma): the fullest record still reads back.
static_assert(9 * UNSENT_TEXT_CAP + 16 <= UNSENT_RECORD_CAP);

}  // namespace

std::string unsent_text_record(const std::vector<std::string>& texts) {
  std::string out(TAG);
  util::dump_compact_to(out, util::Json(texts));
  return out;
}

std::optional<std::vector<std::string>> parse_unsent_text(std::string_view record) {
  if (!util::starts_with(record, TAG)) return std::nullopt;
  const auto json = util::parse_json(record.substr(TAG.size()));
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(json->size());
  for (const auto& item : *json) {
    // One non-string element rejects the whole record; the strings around it are not kept.
    if (!item.is_string()) return std::nullopt;
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

// Walks back from the newest text, keeping whole texts while their sizes fit the room left. E.g.
// cap 10 with sizes 4, 6, 2: the 2 and the 6 fit (room 8, then 2), the 4 does not, so first ends
// at 1. One text and 4 bytes are dropped, and the last two are kept in order.
CappedTexts cap_unsent_text(std::vector<std::string> texts, std::size_t cap) {
  CappedTexts out;
  std::size_t room = cap;
  std::size_t first = texts.size();  // the oldest text kept whole
  while (first > 0 && texts[first - 1].size() <= room) {
    room -= texts[first - 1].size();
    --first;
  }
  if (first == texts.size() && first > 0) {
    // The newest text alone is past the cap: its end, the latest word, is kept.
    std::string& newest = texts.back();
    // Keeps the last cap bytes, then moves the cut forward past UTF-8 continuation bytes
    // (10xxxxxx) so the kept text starts on a character; the kept end may thus be a few bytes
    // under the cap. E.g. cap 4 and "cdefgh": from is 2, "efgh" stays and 2 bytes are dropped.
    std::size_t from = newest.size() - cap;
    while (from < newest.size() && (static_cast<unsigned char>(newest[from]) & 0xC0) == 0x80) {
      ++from;
    }
    newest.erase(0, from);
    out.dropped_bytes = from;
    out.dropped_texts = 1;
    // Takes the cut newest text out of the range the loop below sums, so that loop adds only the
    // older texts, all of which are dropped whole.
    --first;
  }
  for (std::size_t i = 0; i < first; ++i) out.dropped_bytes += texts[i].size();
  out.dropped_texts += first;
  out.kept.assign(std::make_move_iterator(texts.begin() + static_cast<std::ptrdiff_t>(first)),
                  std::make_move_iterator(texts.end()));
  return out;
}

std::optional<std::vector<std::string>> read_unsent_text(HookEnv& env, std::string_view id) {
  const std::string rel = unsent_text_rel(id);
  const auto record = env.read_state(rel);
  if (!record) return std::nullopt;
  auto texts = parse_unsent_text(*record);
  if (!texts) {
    log_hook(env, "agent text kept for " + std::string(id) + " is unreadable (" + rel +
                      ") — it is DROPPED; only text written after it is reported");
    // Unlike a missing record, a damaged one yields an empty list rather than absent; its content
    // is not recovered.
    return std::vector<std::string>{};
  }
  return texts;
}

bool keep_unsent_text(HookEnv& env, std::string_view id, std::vector<std::string> texts) {
  const std::string rel = unsent_text_rel(id);
  auto capped = cap_unsent_text(std::move(texts));
  if (capped.dropped_bytes > 0) {
    std::size_t kept = 0;
    for (const auto& t : capped.kept) kept += t.size();
    log_hook(env, "agent text the core has not taken for " + std::string(id) + " passed its " +
                      std::to_string(UNSENT_TEXT_CAP) + "-byte room — its oldest " +
                      std::to_string(capped.dropped_bytes) + " bytes (" +
                      std::to_string(capped.dropped_texts) +
                      " text(s), whole or in part) are DROPPED; the newest " +
                      std::to_string(kept) + " bytes wait for the next report");
  }
  if (env.write_state(rel, unsent_text_record(capped.kept))) return true;
  log_hook(env, "agent text the core has not taken for " + std::string(id) +
                    " could NOT be kept (" + rel +
                    ") — the transcript cursor stays, so the next scan reads that text again, "
                    "with any commune in it");
  return false;
}

void clear_unsent_text(HookEnv& env, std::string_view id) {
  const std::string rel = unsent_text_rel(id);
  // Writes an empty record rather than removing the file; RealHookEnv::read_state takes a blank
  // record as absent, so read_unsent_text then returns nothing.
  if (env.write_state(rel, "")) return;
  log_hook(env, "agent text the core took for " + std::string(id) + " could NOT be cleared (" +
                    rel + ") — the next report sends it again");
}

}  // namespace hook
