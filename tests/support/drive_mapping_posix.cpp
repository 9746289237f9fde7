/*
 * POSIX has no drive letters, so no drive is ever mapped and drive() stays empty.
 */
#include "support/drive_mapping.h"

namespace quayline::test {

bool platform_has_drive_letters() {
  return false;
}

MappedDrive::MappedDrive(const std::filesystem::path&) {}

MappedDrive::~MappedDrive() = default;

}  // namespace quayline::test
