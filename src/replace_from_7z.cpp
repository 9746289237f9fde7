#include "commands.h"

namespace quayline {

Status replace_from_7z(const Path&, const Path&, bool, bool) {
  return make_error("replace_from_7z is not implemented yet", ErrorKind::Unsupported);
}

}  // namespace quayline
