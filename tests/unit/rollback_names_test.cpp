/*
 * Checks is_asar_backup on file names under a folder and on paths whose last component sits behind
 * a trailing separator, "." or "..". Only an exact, lower-case ".asar.bak" ending counts as a
 * backup.
 */
#include <gtest/gtest.h>

#include "rollback.h"

namespace quayline {
namespace {

TEST(Rollback, BackupNameRule) {
  struct Case {
    const char* name;
    bool backup;
  };
  const Case cases[] = {
      {"app.asar.bak", true},   {".asar.bak", true},     {"x.asar.bak", true},
      {"app.asar.BAK", false},  {"APP.ASAR.bak", false}, {"app.asar.bak.bak", false},
      {".bak", false},          {"app.asar", false},     {"app.bak", false},
      {"app.asar.bak2", false}, {"asar.bak", false},     {"app.asar.", false},
  };
  for (const auto& c : cases) {
    // Each name is joined below "dir", so only the last component decides. The name goes into the
    // failure message.
    EXPECT_EQ(is_asar_backup(WalkItem{.path = Path("dir") / c.name}), c.backup) << c.name;
  }
  // Trailing separators and "." components do not hide the final name.
  EXPECT_TRUE(is_asar_backup(WalkItem{.path = Path("dir/app.asar.bak/")}));
  EXPECT_TRUE(is_asar_backup(WalkItem{.path = Path("dir/app.asar.bak/.")}));
  EXPECT_FALSE(is_asar_backup(WalkItem{.path = Path(".")}));
  // A path ending in ".." is not a backup, even though the component before it is one.
  EXPECT_FALSE(is_asar_backup(WalkItem{.path = Path("app.asar.bak/..")}));
}

}  // namespace
}  // namespace quayline
