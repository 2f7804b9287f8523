/*
 * Runs the digest command. It parses flags, vets the session id, and finds the transcript either
 * as the file --in names or by searching the projects folders of the config roots. It then streams
 * the transcript's digest records to standard output in buffered pieces. Spill files named by
 * overflow pointers are read from disk, with a notice on standard error when one is gone. Status 2
 * means bad arguments; 1 means no transcript, or a failed read or write. After a successful run, a
 * notice flags a transcript that gave no input records.
 */
#include "digest/run.h"

#include <array>

#include "accounts/accounts.h"
#include "claude_code/transcript_location.h"
#include "platform/platform.h"
#include "util/flags.h"
#include "util/text.h"

namespace digest {

namespace {

constexpr std::string_view PREFIX = "claude-kiv digest: ";
constexpr std::array<std::string_view, 3> FLAGS = {"--session", "--in", "--config-dir"};
// Records go out in pieces of about this size, not one write per record.
constexpr std::size_t OUT_CHUNK = 64 * 1024;

int fail(int status, std::string_view sentence) {
  platform::write_stderr(std::string(PREFIX) + std::string(sentence) + "\n");
  return status;
}

}  // namespace

util::Result<DigestArgs> parse_args(const std::vector<std::string>& items) {
  const auto parsed = util::parse_flags(items, FLAGS);
  if (!parsed) return util::Error{parsed.error()};
  const auto& v = parsed.value().values;
  // Values come back in FLAGS order, so v[0] is --session, v[1] --in and v[2] --config-dir.
  return DigestArgs{v[0], v[1], v[2], parsed.value().help};
}

std::string gone_spill_notice(std::string_view path) {
  return "the spill file " + std::string(path) +
         " that an overflow pointer names is gone (or cannot be read); the pointer stands as that "
         "delivery's input record";
}

std::optional<std::string> zero_input_notice(const ExtractStats& stats, std::string_view path) {
  // Silent when any input was written or when no line was JSON. With 12 entries, 3 typed turns and
  // 0 inputs, the extraction-fault notice is given; with 12 entries and none typed, the
  // not-yet-prompted one.
  if (stats.inputs > 0 || stats.entries == 0) return std::nullopt;
  const std::string entries = std::to_string(stats.entries);
  if (stats.typed > 0) {
    return std::string(PREFIX) + entries + " entries in " + std::string(path) + " include " +
           std::to_string(stats.typed) +
           " typed user turn(s) but extraction emitted ZERO input records \xE2\x80\x94 every "
           "turn was suppressed. A turn seals off an extracted Input record, so this endpoint "
           "cannot seal (input_seq stays null) and its silence will read as an idle agent. This "
           "is an extraction fault, not an idle session.";
  }
  return std::string(PREFIX) + entries + " entries in " + std::string(path) +
         " but no typed user turn among them, so ZERO input records \xE2\x80\x94 consistent "
         "with a session that has not been prompted yet, and equally consistent with an "
         "extraction reading the wrong transcript. Reporting what was seen rather than exiting "
         "empty and quiet.";
}

int run(const std::vector<std::string>& argv) {
  const auto parsed = parse_args(argv);
  if (!parsed) return fail(2, parsed.error());
  const DigestArgs& args = parsed.value();
  if (args.help) {
    platform::write_stdout(USAGE);
    return 0;
  }
  // The id is vetted before the search and the messages below use it.
  if (const auto problem = claude_code::session_id_problem(args.session)) {
    return fail(2, *problem);
  }

  std::optional<std::string> log;
  std::vector<std::string> roots;
  // Only a folder is a projects folder to search; anything else `--in` names was meant as the
  // transcript itself.
  const bool in_folder = args.in_path && platform::is_dir(*args.in_path);
  // An --in that is a file is taken as the transcript without any search; a folder is added to the
  // roots searched, and anything else leaves the search without it.
  if (args.in_path && platform::is_file(*args.in_path)) {
    log = args.in_path;
  } else {
    roots = claude_code::search_roots(args.config_dir,
                                      in_folder ? args.in_path : std::optional<std::string>());
    if (const auto hit = claude_code::locate_in_candidates(roots, *args.session)) log = hit->log;
  }
  if (!log) {
    std::string why = "no transcript of session " + *args.session +
                      " in the projects folders of the Claude Code config roots searched: " +
                      util::join(roots, ", ");
    // The notice lists the roots searched, and adds the --in path when that path named neither a
    // file nor a folder.
    if (args.in_path && !in_folder) {
      why += "; --in " + *args.in_path + " names no transcript file (nothing is there)";
    }
    return fail(1, why);
  }

  platform::FileReader file(*log);
  if (!file.is_open()) return fail(1, "cannot open " + *log);
  // The open file's own read serves as the LineReader's source.
  LineReader lines([&file](char* buf, std::size_t size) { return file.read(buf, size); });
  std::string pending_out;
  bool write_ok = true;
  // Records gather in pending_out and go to standard output once it reaches OUT_CHUNK. A failed
  // write returns false at once, which ends the extraction.
  const RecordOut out = [&](std::string_view record) {
    pending_out.append(record);
    if (pending_out.size() >= OUT_CHUNK) {
      write_ok = platform::write_stdout(pending_out);
      pending_out.clear();
    }
    return write_ok;
  };
  const SpillReader read_spill = [](const std::string& path) {
    // A path that is not a file counts as gone without a read attempt, and each gone file gets its
    // own notice on standard error.
    auto text = platform::is_file(path) ? platform::read_file(path) : std::nullopt;
    if (!text) platform::write_stderr(std::string(PREFIX) + gone_spill_notice(path) + "\n");
    return text;
  };
  const auto stats = extract_records(lines, out, read_spill);
  // The remainder below OUT_CHUNK goes out after extraction, and only if no earlier write failed.
  if (write_ok && !pending_out.empty()) write_ok = platform::write_stdout(pending_out);
  // A write failure is reported ahead of the extraction error, since a failed write also makes the
  // extraction fail with a message of its own.
  if (!write_ok) return fail(1, "cannot write the digest records to standard output");
  if (!stats) return fail(1, stats.error() + ": " + *log);
  // The notice goes to standard error and the status stays 0, so an empty digest is reported
  // rather than treated as an error.
  if (const auto notice = zero_input_notice(stats.value(), *log)) {
    platform::write_stderr(*notice + "\n");
  }
  return 0;
}

}  // namespace digest
