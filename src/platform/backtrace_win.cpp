/*
 * Lists up to 62 return addresses of the calling thread as numbered pointers, without symbol
 * names.
 */
#include "platform/backtrace.h"

#include <windows.h>

#include <cstdio>

namespace quayline::platform {

std::string capture_backtrace() {
  void* frames[62];
  const USHORT count = CaptureStackBackTrace(0, 62, frames, nullptr);
  std::string listing;
  for (USHORT i = 0; i < count; ++i) {
    char line[64];
    // The longest line, a five-digit index and a 64-bit pointer, fits in the 64 bytes.
    std::snprintf(line, sizeof line, "  %u: %p\n", static_cast<unsigned>(i), frames[i]);
    listing += line;
  }
  return listing;
}

}  // namespace quayline::platform
