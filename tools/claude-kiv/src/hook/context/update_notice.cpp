/*
 * Finds an announcement from the kiv-update sender among whole rendered frames, takes the dotted
 * version from its body, and compares it with the version the local core reports. update_check
 * scans its texts in order and runs the core only once an announcement has been found. It returns
 * empty when no frame announces, when the current version cannot be read, or when the core is not
 * older.
 */
#include "hook/context/update_notice.h"

#include <algorithm>
#include <vector>

#include "hook/base/core_cli.h"
#include "tag_scan/frame_open.h"
#include "tag_scan/tag_scan.h"
#include "util/text.h"

namespace hook {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits at dots, turning any piece that does not parse into 0. "1.10.2" gives {1,10,2}, "1.x"
// gives {1,0}, and an empty text gives {0}.
std::vector<std::uint64_t> version_parts(std::string_view v) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = v.find('.', start);
    const auto part = v.substr(start, dot == std::string_view::npos ? v.npos : dot - start);
    parts.push_back(util::parse_u64(part).value_or(0));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

std::optional<std::string> parse_update_notify(std::string_view text) {
  // Frames are walked as the renderer walks them, each from its opening to its first closing
  // tag: a frame written inside another's body is that body's text and announces nothing.
  std::size_t from = 0;
  while (true) {
    const auto open = tag_scan::render_frame_open(text, from);
    if (open == std::string_view::npos) return std::nullopt;
    // The opening tag ends at the first ">" after it, and the body starts right after that.
    const auto gt = text.find('>', open);
    if (gt == std::string_view::npos) return std::nullopt;
    const auto close = text.find(tag_scan::FRAME_CLOSE, gt + 1);
    // A cut frame is not the core's whole announcement.
    if (close == std::string_view::npos) return std::nullopt;
    // Only the opening tag's own text is searched for the "from" attribute.
    const auto sender = tag_scan::attr_value(text.substr(open, gt - open), "from");
    if (sender && *sender == UPDATE_SENDER) {
      return parse_dotted_version(text.substr(gt + 1, close - gt - 1));
    }
    // The scan resumes after the closing tag, so a frame written inside a body is never opened.
    from = close + tag_scan::FRAME_CLOSE.size();
  }
}

std::optional<std::string> parse_dotted_version(std::string_view text) {
  std::size_t i = 0;
  // Skips non-digits and gathers each run of digits and dots. In "core 2 build 1.4.0." the run "2"
  // has no dot and is passed over, while "1.4.0." loses its trailing dot and is returned as
  // "1.4.0".
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    bool dotted = false;
    while (i < text.size() && (is_digit(text[i]) || text[i] == '.')) {
      dotted = dotted || text[i] == '.';
      ++i;
    }
    std::string_view run = text.substr(start, i - start);
    while (!run.empty() && run.back() == '.') run.remove_suffix(1);
    if (dotted && !run.empty()) return std::string(run);
  }
  return std::nullopt;
}

bool version_lt(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  // Missing parts count as 0, so "1.2" and "1.2.0" are equal. Parts compare as numbers, so "1.2"
  // is less than "1.10".
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const std::uint64_t x = i < pa.size() ? pa[i] : 0;
    const std::uint64_t y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y;
  }
  return false;
}

std::string update_notice(std::string_view current, std::string_view available) {
  const std::string c(current), a(available);
  return "<kiv_update_available current=\"" + c + "\" available=\"" + a +
         "\">\nAn kiv-core update (" + a + ") is available; this node is on " + c +
         ". Run `kiv update apply` at a safe stopping point — it bounces this node's daemon only "
         "(the broker and any nested agents keep running), so no in-flight task is lost. Do NOT "
         "run `kiv notif dismiss`: dismissal replicates subnet-wide and would suppress the prompt "
         "for nodes not yet updated — leave dismissal to the operator.\n</kiv_update_available>";
}

std::string update_check(HookEnv& env, std::string_view scan) {
  return update_check(env, std::vector<std::string_view>{scan});
}

std::string update_check(HookEnv& env, const std::vector<std::string_view>& scans) {
  std::optional<std::string> available;
  for (const auto scan : scans) {
    available = parse_update_notify(scan);
    if (available) break;
  }
  if (!available) return {};
  // A core that did not start yields "", which leaves current empty and so gives no notice.
  const auto answer = out_if_started(env.run_core({.args = core::version()}));
  const std::string current = parse_dotted_version(answer.value_or("")).value_or("");
  if (current.empty() || !version_lt(current, *available)) return {};
  return update_notice(current, *available);
}

}  // namespace hook
