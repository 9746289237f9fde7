#include "commands.h"

namespace quayline {

Status delete_path(const Path&) {
  return make_error("delete is not implemented yet", ErrorKind::Unsupported);
}

}  // namespace quayline
