/*
 * Lists up to 64 frames of the calling thread, numbered from 0, each with the symbol text libc
 * gives.
 */
#include "platform/backtrace.h"

#include <execinfo.h>

#include <cstdlib>

namespace quayline::platform {

std::string capture_backtrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string listing;
  for (int i = 0; i < count; ++i) {
    listing += "  " + std::to_string(i) + ": ";
    // When backtrace_symbols fails it returns null, and every frame then reads "?".
    listing += symbols ? symbols[i] : "?";
    listing += '\n';
  }
  std::free(symbols);
  return listing;
}

}  // namespace quayline::platform
