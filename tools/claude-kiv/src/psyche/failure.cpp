/*
 * Sorts a failed turn by searching the lowercased output streams for fixed signatures, and builds
 * the one-line contract texts the core reads on standard error. A refusal signature found in
 * either stream wins over everything. A gone session counts only on standard error and only for a
 * resumed turn. Anything else is generic.
 */
#include "psyche/failure.h"

#include <vector>

#include "util/text.h"

namespace psyche {

namespace {

constexpr std::string_view DASH = "\xe2\x80\x94";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

TurnFailure classify_failure(bool is_fresh, std::string_view out, std::string_view err) {
  // Both streams are lowercased, so matching ignores letter case. The line feed between them keeps
  // a signature from being formed across the seam of the two streams.
  std::string both = util::ascii_lower(out);
  both += '\n';
  const std::string err_lower = util::ascii_lower(err);
  both += err_lower;
  // A refusal is never answered by a reseed, even beside a gone session.
  for (const auto sig : REFUSAL_SIGNATURES) {
    if (contains(both, sig)) return TurnFailure::AccountRefused;
  }
  // A fresh turn was creating its session, so a "no conversation found" text cannot mean the
  // session is gone, and the failure stays generic.
  if (is_fresh) return TurnFailure::Generic;
  if (contains(err_lower, SESSION_GONE_SIGNATURE)) return TurnFailure::SessionGone;
  return TurnFailure::Generic;
}

// The result is the fixed tag, the label, the fixed explanation, the status from
// ACCOUNT_REFUSED_EXIT (96) and then the detail. It stays one line only while label and detail
// hold no line breaks.
std::string refusal_line(std::string_view label, std::string_view detail) {
  std::string line = "PSYCHE_TURN_REFUSED:";
  line.append(label);
  line += ": the inner Claude Code session was REFUSED for account/credential reasons ";
  line.append(DASH);
  line +=
      " this is an OUTAGE, not a fault: the session and its custody are healthy, nothing is "
      "reseeded, and the turn would have succeeded on a working account. A PERSON must clear "
      "it on the account this psyche's Claude Code config dir bills against. Retrying until "
      "then changes nothing. exit ";
  line += std::to_string(ACCOUNT_REFUSED_EXIT);
  line += ' ';
  line.append(DASH);
  line += ' ';
  line.append(detail);
  return line;
}

// The line is the fixed tag, the label and the detail, followed by the note that the core owns any
// retry.
std::string fail_line(std::string_view label, std::string_view detail) {
  std::string line = "PSYCHE_TURN_FAIL:";
  line.append(label);
  line += ": ";
  line.append(detail);
  line += ' ';
  line.append(DASH);
  line += " exiting nonzero (keep custody); the daemon owns retry/reseed (no internal retry)";
  return line;
}

}  // namespace psyche
