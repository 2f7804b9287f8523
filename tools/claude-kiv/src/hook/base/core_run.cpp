/*
 * Builds the diagnostic sentences for core runs that went wrong and reads a CoreReply three ways:
 * its output whenever the core started, the reason it failed, or its output only on exit status 0.
 * core_command_name supplies the command words that deadline_text and over_cap_text quote.
 * is_not_found recognises the not-found sentence by its prefix, so not_found_text must keep
 * CORE_NOT_FOUND at the start.
 */
#include "hook/base/core_run.h"

namespace hook {

// Example: {"api","--adapter","claude-kiv","poll","tavo"} skips the adapter pair, takes "api" then
// "poll", and stops at two words, giving "api poll"; {"--version"} gives "--version".
std::string core_command_name(const Args& args) {
  constexpr std::size_t MOST_WORDS = 2;
  std::string name;
  std::size_t words = 0;
  for (std::size_t i = 0; i < args.size() && words < MOST_WORDS; ++i) {
    if (args[i] == "--adapter") {
      // Together with the loop's ++i this steps past the option's value; an --adapter at the very
      // end simply ends the loop.
      ++i;  // and its value
      continue;
    }
    // An option ends the name; a lone option such as `--version` is the name.
    if (args[i].starts_with("-") && words > 0) break;
    if (!name.empty()) name += ' ';
    name += args[i];
    ++words;
    // A leading option is the whole name, so nothing after it is added.
    if (args[i].starts_with("-")) break;
  }
  return name;
}

std::string not_found_text(const std::optional<std::string>& passed_over) {
  std::string text(CORE_NOT_FOUND);
  if (passed_over) {
    text += " (" + *passed_over +
            " was passed over: the hook starts kiv only as a program of its own, never through "
            "cmd.exe)";
  }
  return text;
}

bool is_not_found(std::string_view failure) { return failure.starts_with(CORE_NOT_FOUND); }

std::string deadline_text(const Args& args, std::uint64_t deadline_ms) {
  return "kiv " + core_command_name(args) + " did not answer within " +
         std::to_string(deadline_ms / 1000) + " s";
}

std::string over_cap_text(const Args& args, std::size_t room) {
  std::string text =
      "kiv " + core_command_name(args) + " answered more than " + std::to_string(room) + " bytes";
  // The remainder is explained only when earlier runs already used part of the cap.
  if (room < CORE_ANSWER_CAP) {
    text += ", what the earlier answers left of the " + std::to_string(CORE_ANSWER_CAP) +
            " bytes one hook's core answers may take together";
  }
  return text + "; it was ended";
}

std::optional<std::string> out_if_started(CoreReply reply) {
  if (!reply.started) return std::nullopt;
  return std::move(reply.out);
}

std::string failure_text(const CoreReply& reply) {
  // A run that never started has no stderr or status to quote.
  if (!reply.started) return reply.start_error;
  std::string err = reply.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  // Example: empty stderr with status 3 gives "kiv exited with status 3".
  if (err.empty()) err = "kiv exited with status " + std::to_string(reply.status);
  return err;
}

util::Result<std::string> checked_out(CoreReply reply) {
  // Both tests are needed: an unstarted reply keeps the default status 0.
  if (reply.started && reply.status == 0) return std::move(reply.out);
  return util::Error{failure_text(reply)};
}

}  // namespace hook
