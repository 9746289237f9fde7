#include "commands.h"

namespace quayline {

Status verify_file(const Path&, const std::string&) {
  return make_error("verify is not implemented yet", ErrorKind::Unsupported);
}

}  // namespace quayline
