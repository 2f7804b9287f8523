/*
 * Hands the parked message files of one endpoint to the caller and deletes them only on commit.
 * drain takes the park's lock once per endpoint and keeps it in drains_ until release. It settles
 * the delivered record, then reads files in park order within a byte budget and a file limit,
 * staging each one it reads. commit deletes the staged files and writes any it cannot delete into
 * the delivered record, so later drains skip them. pending lists files not yet recorded as
 * delivered without taking the lock.
 */
#include "msg_park/drain.h"

#include <algorithm>
#include <utility>

#include "msg_park/folder.h"
#include "msg_park/names.h"
#include "platform/platform.h"
#include "util/text.h"

namespace msg_park {

namespace {

// The names the park's delivered record holds: none when the listing shows no record, absent
// when it cannot be read.
std::optional<std::vector<std::string>> recorded_delivered(const std::string& dir,
                                                           const std::vector<std::string>& names) {
  // Only a listing that shows the record costs a read of it.
  if (std::find(names.begin(), names.end(), DELIVERED_RECORD_NAME) == names.end()) {
    // No record in the listing means nothing was delivered; an unreadable record gives nullopt so
    // callers can tell the two apart.
    return std::vector<std::string>{};
  }
  const auto text = platform::read_file(dir + "/" + std::string(DELIVERED_RECORD_NAME));
  if (!text) return std::nullopt;
  return delivered_names(*text);
}

// count counts every file left, while names keeps the first LEFT_NAMES_KEPT - 1 and overwrites the
// last slot with each later name: were it 3, files a to e left would give a, b, e.
void note_left(LeftFiles& left, const std::string& name) {
  ++left.count;
  if (left.names.size() < LEFT_NAMES_KEPT) {
    left.names.push_back(name);
  } else {
    left.names.back() = name;
  }
}

bool write_delivered(const std::string& dir, const std::set<std::string, std::less<>>& names) {
  const std::string record = dir + "/" + std::string(DELIVERED_RECORD_NAME);
  // With no names the record is removed; success means it is gone, whether this call removed it or
  // not.
  if (names.empty()) return platform::remove_file(record) || !platform::exists(record);
  return static_cast<bool>(platform::write_file_atomic(
      record, delivered_record(std::vector<std::string>(names.begin(), names.end())),
      /*owner_only=*/true));
}

}  // namespace

std::vector<std::string> Drains::drain(const std::string& dir, std::string_view endpoint_id,
                                       const Log& log, std::uint64_t budget,
                                       std::size_t file_limit) {
  std::vector<std::string> texts;
  // No folder, nothing parked: there is nothing to hold the lock for.
  if (!platform::is_dir(dir)) return texts;
  const std::string key(endpoint_id);
  // A second drain of the same endpoint reuses the lock already held and does not wait again.
  auto it = drains_.find(key);
  if (it == drains_.end()) {
    auto attempt =
        platform::lock_file_within(dir + "/" + std::string(DRAIN_LOCK_NAME), PARK_LOCK_WAIT_MS);
    // When another hook holds the park, nothing is read and no entry is made.
    if (attempt.outcome == platform::LockOutcome::Busy) {
      log("msg park drain SKIPPED for " + key +
          " — another hook of this endpoint "
          "held its park for " +
          std::to_string(PARK_LOCK_WAIT_MS) +
          "ms; the messages stay parked for that drain or the next");
      return texts;
    }
    if (attempt.outcome == platform::LockOutcome::Unavailable) {
      log("msg park drain lock UNAVAILABLE for " + key +
          " — draining without it; a hook draining at the same moment may "
          "deliver the same messages twice");
    }
    // The entry is made even when the lock was unavailable, keeping the endpoint in drains_ until
    // release.
    it = drains_.emplace(key, Drain{dir, std::move(attempt.lock), {}, {}, {}, {}}).first;
  }
  Drain& drain = it->second;
  // Left files are counted afresh on each drain.
  drain.left = {};
  auto names = platform::list_dir(dir);
  sweep_stale_temporaries(dir, names, platform::now_ms());
  settle_delivered(drain, dir, names, log);
  std::uint64_t taken = 0;
  for (const auto& name : park_files_in_order(std::move(names))) {
    // Files already delivered, or deleted by this settle, are skipped.
    if (drain.delivered.contains(name) || drain.deleted.contains(name)) continue;
    // Once one file is left, every later one is left too, so the texts stay a prefix of park
    // order.
    if (drain.left.count > 0) {
      note_left(drain.left, name);
      continue;
    }
    const std::string path = dir + "/" + name;
    // The size is asked before the read, so a file past the budget costs nothing but its name.
    if (!texts.empty() &&
        (texts.size() >= file_limit || taken + platform::file_size(path).value_or(0) > budget)) {
      note_left(drain.left, name);
      continue;
    }
    auto text = platform::read_file(path);
    // An unreadable file is neither read nor counted as left, so later files may still be taken.
    if (!text) {
      log("msg park file " + util::quote(path) +
          " could not be read — left in place for a later drain");
      continue;
    }
    // Most parks are valid UTF-8 already: no copy then.
    if (!util::is_valid_utf8(*text)) *text = util::to_valid_utf8(*text);
    taken += text->size();
    texts.push_back(std::move(*text));
    // Staged names are deleted only at commit.
    drain.staged.insert(name);
  }
  return texts;
}

void Drains::settle_delivered(Drain& drain, const std::string& dir,
                              const std::vector<std::string>& names, const Log& log) {
  auto& kept = drain.delivered;
  // Both sets are rebuilt from the record on every drain.
  kept.clear();
  drain.deleted.clear();
  const auto recorded_or = recorded_delivered(dir, names);
  // With the record unreadable both sets stay empty, so recorded files are drained again.
  if (!recorded_or) {
    log("msg park record " + util::quote(dir + "/" + std::string(DELIVERED_RECORD_NAME)) +
        " could not be read — park files already delivered may be delivered "
        "again");
    return;
  }
  const auto& recorded = *recorded_or;
  std::set<std::string, std::less<>> wanted(recorded.begin(), recorded.end());
  std::set<std::string, std::less<>> present;
  for (const auto& n : names) {
    if (wanted.contains(n)) present.insert(n);
  }
  // A recorded file that is gone, or can be deleted now, leaves the record; one deleted now is
  // no longer there to drain.
  for (const auto& n : present) {
    if (platform::remove_file(dir + "/" + n)) {
      drain.deleted.insert(n);
    } else {
      kept.insert(n);
    }
  }
  // Rewritten only when entries dropped: a record of a, b, c with a missing and b deleted keeps
  // {c}, and 1 != 3 rewrites it.
  if (kept.size() != recorded.size()) write_delivered(dir, kept);
}

bool Drains::holds(std::string_view endpoint_id) const { return drains_.contains(endpoint_id); }

LeftFiles Drains::left(std::string_view endpoint_id) const {
  const auto it = drains_.find(endpoint_id);
  return it == drains_.end() ? LeftFiles{} : it->second.left;
}

void Drains::commit(std::string_view endpoint_id, const Log& log) {
  const auto it = drains_.find(endpoint_id);
  if (it == drains_.end()) return;
  Drain& drain = it->second;
  std::vector<std::string> stuck;
  for (const auto& name : drain.staged) {
    const std::string path = drain.dir + "/" + name;
    // A failed delete of a file that is already gone counts as done; only files still present are
    // stuck.
    if (!platform::remove_file(path) && platform::exists(path)) stuck.push_back(name);
  }
  if (!stuck.empty()) record_stuck(drain, stuck, log);
  // Cleared even for stuck files, which the record now covers.
  drain.staged.clear();
}

void Drains::record_stuck(const Drain& drain, const std::vector<std::string>& stuck,
                          const Log& log) {
  // The record written is the kept delivered set plus the stuck names, so earlier undeletable
  // files stay recorded.
  auto names = drain.delivered;
  names.insert(stuck.begin(), stuck.end());
  const std::string first = util::quote(drain.dir + "/" + stuck.front());
  const std::string count = std::to_string(stuck.size());
  if (write_delivered(drain.dir, names)) {
    log("msg park: " + count + " delivered file(s) could NOT be deleted (first " + first +
        ") — recorded as delivered in " + std::string(DELIVERED_RECORD_NAME) +
        ", so no drain delivers them again; each drain retries the delete");
    return;
  }
  log("msg park: " + count + " delivered file(s) could NOT be deleted (first " + first +
      ") and could not be recorded as delivered — the next drain "
      "delivers them AGAIN");
}

void Drains::release(std::string_view endpoint_id) {
  if (const auto it = drains_.find(endpoint_id); it != drains_.end()) {
    // Erasing the entry releases the drain lock held in it.
    drains_.erase(it);  // releases the lock
  }
}

std::vector<std::string> pending(const std::string& dir) {
  auto names = platform::list_dir(dir);
  // An unreadable record counts as empty here, so the list may include files already delivered.
  const auto recorded = recorded_delivered(dir, names).value_or(std::vector<std::string>{});
  const std::set<std::string, std::less<>> delivered(recorded.begin(), recorded.end());
  auto files = park_files_in_order(std::move(names));
  std::erase_if(files, [&delivered](const std::string& n) { return delivered.contains(n); });
  return files;
}

}  // namespace msg_park
