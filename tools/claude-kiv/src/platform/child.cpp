// The conversation with a child, over the pipes each system provides.
#include "platform/os.h"

namespace platform {

struct Child::Impl {
  std::unique_ptr<ChildIo> io;  // null once finished, or when the start failed
  std::string start_error;
  std::string out;  // standard output read but not yet handed out
};

Child::Child(const ProcessSpec& spec) : impl_(std::make_unique<Impl>()) {
  impl_->io = start_child(spec, impl_->start_error);
}

Child::~Child() {
  std::string out, err;
  if (impl_->io) finish(out, err);
}

bool Child::started() const { return impl_->io != nullptr; }

const std::string& Child::start_error() const { return impl_->start_error; }

bool Child::write(std::string_view text) { return impl_->io && impl_->io->write(text); }

bool Child::read_line(std::string& line, std::uint64_t timeout_ms) {
  if (!impl_->io) return false;
  const auto deadline = steady_after(timeout_ms);
  for (;;) {
    const auto nl = impl_->out.find('\n');
    if (nl != std::string::npos) {
      line.assign(impl_->out, 0, nl);
      impl_->out.erase(0, nl + 1);
      return true;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        !impl_->io->read_more(impl_->out, static_cast<std::uint64_t>(left.count()))) {
      return false;
    }
  }
}

int Child::finish(std::string& out, std::string& err) {
  if (!impl_->io) return -1;
  const int code = impl_->io->finish(impl_->out, err);
  out = std::move(impl_->out);
  impl_->io.reset();
  return code;
}

}  // namespace platform
