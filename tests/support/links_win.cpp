/*
 * Reports that tests may not use symbolic links on Windows builds.
 */
#include "support/links.h"

namespace quayline::test {

bool symlinks_usable() {
  return false;
}

}  // namespace quayline::test
