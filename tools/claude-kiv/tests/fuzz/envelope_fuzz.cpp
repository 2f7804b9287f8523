// The stub and directive recognisers on one envelope: a stub translate would type is one the
// hook recognises (also as typed), and reading the directives never fails.
#include <cstdint>

#include "fuzz_check.h"
#include "stub/stub.h"
#include "tag_scan/tag_scan.h"
#include "translate/directives.h"
#include "translate/keystrokes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const tag_scan::Envelope envelope = tag_scan::parse_envelope(text);
  (void)translate::read_directives(envelope);
  if (const auto stub = stub::msg_stub(envelope)) {
    fuzz::check(stub::is_msg_stub(*stub), "the hook recognises the stub");
    fuzz::check(stub::is_msg_stub(translate::visible_controls(*stub)),
                "the hook recognises the stub as typed");
  }
  fuzz::check(stub::is_stub(text) == stub::is_stub(std::string(text)), "recognition is pure");
  return 0;
}
