/*
 * Reports that tests may use symbolic links on POSIX.
 */
#include "support/links.h"

namespace quayline::test {

bool symlinks_usable() {
  return true;
}

}  // namespace quayline::test
