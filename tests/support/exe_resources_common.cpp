/*
 * Widens ASCII text to UTF-16LE bytes by following each char with one zero byte.
 */
#include "support/exe_resources.h"

namespace quayline::test {

std::string utf16le(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace quayline::test
