#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/os_error.h"
#include "support/harness.h"

namespace quayline {
namespace {

using test::TempDir;
using test::write_file;

// The system's "already exists" answer is its own kind, not a folder that holds entries; the
// kind DirectoryNotEmpty is kept for folders (a rename onto one, the removal of one).
TEST(ErrorKinds, AFolderWhereAFileIsAlreadyExists) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto created = platform::create_dir_all(dir / "file");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind, ErrorKind::AlreadyExists) << created.error().message;
  ASSERT_TRUE(created.error().os_code.has_value());
  EXPECT_EQ(platform::error_kind_for_os_code(*created.error().os_code), ErrorKind::AlreadyExists);
  EXPECT_EQ(platform::os_error(*created.error().os_code).kind, ErrorKind::AlreadyExists);
}

}  // namespace
}  // namespace quayline
