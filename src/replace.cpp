#include "commands.h"

namespace quayline {

Status replace_asar(const Path&, const std::optional<Path>&, bool, bool) {
  return make_error("replace is not implemented yet", ErrorKind::Unsupported);
}

}  // namespace quayline
