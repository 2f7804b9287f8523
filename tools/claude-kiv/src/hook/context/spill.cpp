/*
 * Builds the path of a spill file that holds an over-cap context text whole, finds the same
 * session's earlier spill files, and writes the pointer and notices that stand in the context in
 * place of that text. A spill name carries session, millisecond clock and pid, and the clock read
 * back from a name both orders the priors oldest first and decides which files are old enough to
 * remove. The fitting functions first try the text naming the most priors, then drop names until
 * it fits the cap, turning the dropped ones into a count.
 */
#include "hook/context/spill.h"

#include <algorithm>

#include "claude_home/claude_home.h"
#include "hook/base/context_envelope.h"
#include "platform/platform.h"
#include "tag_scan/block_names.h"
#include "tag_scan/spill_pointer.h"
#include "util/path.h"
#include "util/text.h"

namespace hook {

namespace {

using tag_scan::SPILL_FILE_EXT;
using tag_scan::SPILL_FILE_PREFIX;

// The command that lists a session's spill files: "`ls ~/.claude/zaru-drain-*`".
std::string ls_hint() {
  return "`ls ~/" + std::string(claude_home::CLAUDE_FOLDER) + "/" + std::string(SPILL_FILE_PREFIX) +
         "*`";
}

// Real session ids are made of these already; anything else must not reach a file name.
std::string spill_session_part(std::string_view session_id) {
  // An empty id would give "zaru-drain--{ms}-{pid}.txt"; "unknown" keeps a session field in the
  // name.
  if (session_id.empty()) return "unknown";
  return util::safe_name_part(session_id);
}

// How many of the first priors fit the limit by their own bytes alone. A notice or pointer that
// names more of them holds all their bytes, so it cannot fit: the loops start below this count.
std::size_t names_within(std::span<const std::string> priors, std::size_t limit) {
  // A running sum that stops at the first prior that crosses the limit. Sizes 10, 20, 30 with
  // limit 25: after k=0 the sum is 10, after k=1 it is 30 > 25, so 1 is returned and only the
  // first prior can ever be named.
  std::size_t sum = 0;
  for (std::size_t k = 0; k < priors.size(); ++k) {
    sum += priors[k].size();
    if (sum > limit) return k;
  }
  return priors.size();
}

// `content` goes just before the byte count, so the text reads "The full content (skill
// instructions and/or 1234 message bytes)" or, with empty content, "(1234 message bytes)".
std::string pointer_body(std::size_t len, std::size_t cap, std::string_view path,
                         std::string_view notice, std::string_view content) {
  std::string out = tag_scan::spill_pointer_open(len, cap, path);
  out += "\nDelivery exceeded CC's additionalContext cap. The full content (";
  out += content;
  out += std::to_string(len);
  out +=
      " message bytes) was written to the file above — read it now to see everything; it is NOT "
      "inlined here to avoid silently dropping a message.";
  out += notice;
  out += "\n";
  out += tag_scan::OVERFLOW_BLOCK.close();
  return out;
}

template <class Pointer>
std::string fit_pointer(std::span<const std::string> priors, std::size_t cap, std::size_t len,
                        std::string_view path, Pointer pointer) {
  const std::size_t n = priors.size();
  // With post-decrement, the first k tried equals names_within. For names_within = 1 the loop
  // tries k = 1, then k = 0. At k = 0 the notice has only the count of all n priors, or is empty
  // when there are none.
  for (std::size_t k = names_within(priors, cap) + 1; k-- > 0;) {
    std::string p = pointer(len, cap, path, prior_spill_notice(priors.first(k), n - k));
    if (p.size() <= cap) return p;
  }
  // Reached only when even the count-only notice overflows; the pointer then mentions no priors at
  // all.
  return pointer(len, cap, path, "");
}

// The clock field of a spill file name: "zaru-drain-{sid}-{ms}-{pid}.txt".
std::uint64_t spill_clock(std::string_view name) {
  // The clock is the second field from the right, so dashes inside the session id do not shift it.
  // In "zaru-drain-a-b-5000-42.txt" the last "-" precedes "42.txt" and the one before it precedes
  // "5000". The last == 0 guard keeps last - 1 from wrapping, and a missing or non-numeric field
  // gives 0.
  const auto last = name.rfind('-');
  if (last == std::string_view::npos || last == 0) return 0;
  const auto second = name.rfind('-', last - 1);
  if (second == std::string_view::npos) return 0;
  return util::parse_u64(name.substr(second + 1, last - second - 1)).value_or(0);
}

}  // namespace

// The clock and pid fields keep two spills of one session apart, whether they come at different
// times or from different processes.
std::string spill_path(HookEnv& env, std::string_view session_id) {
  std::string out = claude_home::default_config_root(env.home());
  out += platform::path_separator();
  out += SPILL_FILE_PREFIX;
  out += spill_session_part(session_id);
  out += '-';
  out += std::to_string(env.now_ms());
  out += '-';
  out += std::to_string(env.pid());
  out += SPILL_FILE_EXT;
  return out;
}

// Example: "zaru-drain-s-5000-42.txt" gives rest "zaru-drain-s" and stem "zaru-drain-s-". The
// trailing "-" keeps session "s" from matching the files of session "s2".
std::optional<std::string> spill_stem(std::string_view name) {
  // Split at "-" from the right into at most three pieces; the leftmost is the rest.
  const auto last = name.rfind('-');
  if (last == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(0, last);
  if (last > 0) {
    const auto second = name.rfind('-', last - 1);
    if (second != std::string_view::npos) rest = name.substr(0, second);
  }
  if (rest.empty() || !util::starts_with(rest, SPILL_FILE_PREFIX)) return std::nullopt;
  return std::string(rest) + "-";
}

std::vector<std::string> prior_spill_names(std::vector<std::string> names,
                                           std::string_view current_name) {
  const auto stem = spill_stem(current_name);
  // A current name that is not a spill name has no priors.
  if (!stem) return {};
  // Only finished spill files: a temporary sibling mid-write shares the prefix too.
  std::erase_if(names, [&](const std::string& n) {
    return n == current_name || !util::starts_with(n, *stem) || !util::ends_with(n, SPILL_FILE_EXT);
  });
  // Oldest first by name clock. Equal clocks fall back to name order, and names whose clock does
  // not parse read as 0, so they sort first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const auto ca = spill_clock(a), cb = spill_clock(b);
    return ca != cb ? ca < cb : a < b;
  });
  return names;
}

std::string prior_spill_notice(std::span<const std::string> named, std::size_t omitted) {
  // The empty result lets callers append the notice without checking for it.
  if (named.empty() && omitted == 0) return {};
  const std::string total = std::to_string(named.size() + omitted);
  // The count-only form, used when no path fits; it points to the listing command instead.
  if (named.empty()) {
    return "\n" + total +
           " earlier deliveries in this session also spilled to files you may not have read yet "
           "— the paths did not fit this notice; list them with " +
           ls_hint() + " and read any you have not.";
  }
  // One prior in all, named, reads in the singular. One named prior with others omitted takes the
  // plural form below.
  if (named.size() + omitted == 1) {
    return "\nAn earlier delivery in this session also spilled to a file you may not have read "
           "yet: " +
           named.front() + ". Read it too if you have not.";
  }
  std::string out = "\n" + total +
                    " earlier deliveries in this session also spilled to files you may not have "
                    "read yet: ";
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i > 0) out += ", ";
    out += named[i];
  }
  // Example: 2 named and 3 omitted gives "5 earlier deliveries … a, b (+3 more not listed here —
  // `ls …` for the full set)".
  if (omitted > 0) {
    out += " (+" + std::to_string(omitted) + " more not listed here — " + ls_hint() +
           " for the full set)";
  }
  out += ". Read any you have not.";
  return out;
}

std::string priors_notice_fitted(std::span<const std::string> priors, std::size_t budget) {
  const std::size_t n = priors.size();
  // The same descending search as fit_pointer, applied to the notice alone.
  for (std::size_t k = names_within(priors, budget) + 1; k-- > 0;) {
    std::string notice = prior_spill_notice(priors.first(k), n - k);
    if (notice.size() <= budget) return notice;
  }
  // The fallback is the count-only notice, whatever its size against the budget.
  return prior_spill_notice({}, n);
}

std::string overflow_pointer_text(std::size_t len, std::size_t cap, std::string_view path,
                                  std::string_view notice) {
  // The UserPromptSubmit form mentions skill instructions and ends with a line feed.
  return pointer_body(len, cap, path, notice, "skill instructions and/or ") + "\n";
}

std::string overflow_pointer_envelope(std::size_t len, std::size_t cap, std::string_view path,
                                      std::string_view notice) {
  // The size that fit_overflow_pointer_pretool checks against the cap is the size of this whole
  // envelope, not of the bare body.
  return pretool_envelope(pointer_body(len, cap, path, notice, ""));
}

std::string fit_overflow_pointer(std::span<const std::string> priors, std::size_t cap,
                                 std::size_t len, std::string_view path) {
  return fit_pointer(priors, cap, len, path, overflow_pointer_text);
}

std::string fit_overflow_pointer_pretool(std::span<const std::string> priors, std::size_t cap,
                                         std::size_t len, std::string_view path) {
  return fit_pointer(priors, cap, len, path, overflow_pointer_envelope);
}

std::string spill_unwritable_text(std::size_t len, std::string_view path, std::string_view body) {
  // `body` is inlined as given, so any cutting to size is the caller's.
  std::string out = "<zaru_spill_unwritable bytes=\"" + std::to_string(len) + "\" spill_path=\"";
  out += path;
  out +=
      "\">\nThe overflow file could NOT be written, so there is no file to read. As much of the "
      "delivery as fits is inlined below; anything past the cut is recoverable ONLY from the "
      "spool (`zizuded/<your-endpoint-id>/spool.db`, `messages` table) — treat it as a message "
      "you have only partially received.\n";
  out += body;
  out += "\n</zaru_spill_unwritable>\n";
  return out;
}

std::vector<std::string> stale_spill_names(const std::vector<std::string>& names, Millis now) {
  std::vector<std::string> stale;
  for (const auto& name : names) {
    if (!spill_stem(name) || !util::ends_with(name, SPILL_FILE_EXT)) continue;
    const std::uint64_t written = spill_clock(name);
    // written > 0 skips names whose clock did not parse, and written < now keeps the subtraction
    // from wrapping on a clock ahead of now. Example: now 700000000 and written 90000000 differ by
    // 610000000, which is more than 604800000 (SPILL_KEEP_MS), so the file is stale.
    if (written > 0 && written < now && now - written > SPILL_KEEP_MS) stale.push_back(name);
  }
  return stale;
}

void remove_old_spills(HookEnv& env, const std::string& current_spill) {
  const auto parent = util::parent_path(current_spill);
  // A path without a parent folder leaves nothing to scan.
  if (!parent) return;
  const std::string folder(*parent);
  // Only names that pass spill_stem and end in the spill extension reach removal, so other files
  // in the folder are left alone.
  for (const auto& name : stale_spill_names(env.list_dir(folder), env.now_ms())) {
    env.remove_file(folder + "/" + name);
  }
}

}  // namespace hook
