// The reparse-point buffer of junctions and symbolic links (from the driver kit headers, which
// the plain SDK leaves out).
#pragma once

#include "platform/win32/wide.h"

namespace platform::win32 {

struct ReparseBuffer {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
  // Symbolic links carry one more ULONG (flags) before the path buffer; junctions do not.
};
// The bytes of tag, data_length and reserved, which data_length does not count.
inline constexpr DWORD REPARSE_HEADER_SIZE = 8;

}  // namespace platform::win32
