#include "commands.h"

namespace quayline {

Status restore_asar_backups(const Path&) {
  return make_error("rollback is not implemented yet", ErrorKind::Unsupported);
}

}  // namespace quayline
