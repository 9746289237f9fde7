/*
 * Answers yes unconditionally, since POSIX removal ignores a file's own permission bits.
 */
#include "support/read_only_removal.h"

namespace quayline::test {

bool system_removes_read_only_files() {
  return true;
}

}  // namespace quayline::test
