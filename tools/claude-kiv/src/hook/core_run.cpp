/*
 * Turns a CoreReply into what callers need. The output or error text is returned only when the
 * process started, failure_text gives a one-line reason, and checked_out gives the output only on
 * exit status 0, else that reason as an error.
 */
#include "hook/core_run.h"

namespace hook {

std::optional<std::string> out_if_started(CoreReply reply) {
  if (!reply.started) return std::nullopt;
  return std::move(reply.out);
}

std::optional<std::string> err_if_started(CoreReply reply) {
  if (!reply.started) return std::nullopt;
  return std::move(reply.err);
}

std::string failure_text(const CoreReply& reply) {
  if (!reply.started) return reply.start_error;
  std::string err = reply.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  if (err.empty()) err = "kiv exited with status " + std::to_string(reply.status);
  return err;
}

util::Result<std::string> checked_out(CoreReply reply) {
  if (reply.started && reply.status == 0) return std::move(reply.out);
  return util::Error{failure_text(reply)};
}

}  // namespace hook
