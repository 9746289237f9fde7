/*
 * Tests the rollback command. It finds backups whose names end in ".asar.bak" under a target, puts
 * each in place of the archive named without ".bak", and leaves no backup behind. The fixture
 * clears the log before every run so each log holds one run's lines, and it sorts the per-file
 * lines, whose order follows the file system's listing. Cases cover exact suffix matching, nested
 * folders, a folder name the Win32 rules would alter, a single backup as target, targets with no
 * backup, and a failure midway that leaves later backups untouched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quoted_path.h"
#include "support/exact_names.h"
#include "support/harness.h"

namespace quayline::test {
namespace {

std::string q(const fs::path& path) {
  return quote_path(path);
}

class RollbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(logs);
    fs::create_directories(app);
  }

  // Empties the log folder first, so the log read afterwards holds only this run's lines.
  // NoBackupIsAnError relies on this when it runs four rollbacks in one fixture.
  RunResult rollback(const fs::path& target) {
    for (const auto& entry : fs::directory_iterator(logs))
      fs::remove(entry.path());
    return run_tool({"rollback", "--target", arg(target)}, logs);
  }

  // replace_extension drops only the last extension: "app.asar.bak" gives "app.asar", and
  // ".asar.bak" gives ".asar".
  static std::string restoring(const fs::path& backup) {
    fs::path archive = backup;
    archive.replace_extension();
    return "INFO - Restoring: " + q(archive) + " from " + q(backup);
  }

  // The log's lines, with the "Restoring: " lines sorted: their order is the file system's.
  std::vector<std::string> sorted_log() const {
    // Only the lines between the first ("Rolling back") and the last (completion) are sorted. With
    // two lines or fewer there is nothing between them.
    std::vector<std::string> lines = log_messages(logs);
    if (lines.size() > 2)
      std::sort(lines.begin() + 1, lines.end() - 1);
    return lines;
  }

  TempDir dir;
  fs::path logs = dir / "logs";
  fs::path app = dir / "app";
};

TEST_F(RollbackTest, RestoresTheBackupBesideTheArchive) {
  write_file(app / "app.asar", "new");
  write_file(app / "app.asar.bak", "old");
  const RunResult result = rollback(app);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file(app / "app.asar"), "old");
  EXPECT_FALSE(fs::exists(app / "app.asar.bak"));
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Rolling back changes in: " + q(app),
                                      restoring(app / "app.asar.bak"),
                                      "INFO - Rollback completed successfully"}));
}

// A backup in a folder whose name the Win32 path rules would change ("x." would lose its dot)
// is found there and restored there, and the folder "x" beside it is left alone.
TEST_F(RollbackTest, ABackupInAFolderNamedAsOnlyAListingGivesIt) {
  const ExactTreeCleanup cleanup(app);
  ASSERT_TRUE(make_exact_folder(app, "x."));
  ASSERT_TRUE(make_exact_file(app, "x./app.asar", "new"));
  ASSERT_TRUE(make_exact_file(app, "x./app.asar.bak", "old"));
  write_file(app / "x" / "app.asar", "beside");
  const RunResult result = rollback(app);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_exact_file(app, "x./app.asar"), "old");
  EXPECT_EQ(read_exact_file(app, "x./app.asar.bak"), std::nullopt);
  EXPECT_EQ(read_file(app / "x" / "app.asar"), "beside");
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Rolling back changes in: " + q(app),
                                      restoring(app / "x." / "app.asar.bak"),
                                      "INFO - Rollback completed successfully"}));
}

TEST_F(RollbackTest, OnlyNamesWithTheExactSuffixAreBackups) {
  // Each in a folder of its own: some of the names differ only in letter case.
  const char* not_backups[] = {"app.asar.BAK", "APP.ASAR.bak", "app.asar.bak.bak", ".bak"};
  // Each path goes into a folder named after its index, 0 to 3, and holds its own file name as
  // content, so an unchanged file proves it was skipped.
  std::vector<fs::path> kept;
  for (const char* name : not_backups)
    kept.push_back(app / std::to_string(kept.size()) / name);
  for (const fs::path& path : kept)
    write_file(path, arg(path.filename()));
  // These two do count: the exact-case suffix ".asar.bak" is enough, even with nothing before it.
  // "app.asar.bak.bak" above does not count, since it ends in ".bak.bak".
  write_file(app / ".asar.bak", "dot");
  write_file(app / "x.asar.bak", "x");
  const RunResult result = rollback(app);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  for (const fs::path& path : kept)
    EXPECT_EQ(read_file(path), arg(path.filename()));
  EXPECT_EQ(read_file(app / ".asar"), "dot");
  EXPECT_EQ(read_file(app / "x.asar"), "x");
  EXPECT_FALSE(fs::exists(app / ".asar.bak"));
  EXPECT_FALSE(fs::exists(app / "x.asar.bak"));
  std::vector<std::string> expected = {"INFO - Rolling back changes in: " + q(app),
                                       restoring(app / ".asar.bak"), restoring(app / "x.asar.bak"),
                                       "INFO - Rollback completed successfully"};
  // Both sides are sorted the same way because the order of the two restores is the file system's.
  std::sort(expected.begin() + 1, expected.end() - 1);
  EXPECT_EQ(sorted_log(), expected);
}

TEST_F(RollbackTest, RestoresBackupsInEverySubfolder) {
  // Backups sit at three depths, and one has no archive beside it. The rollback must therefore
  // create other.asar as well as overwrite resources/app.asar.
  const fs::path backups[] = {app / "app.asar.bak", app / "resources" / "app.asar.bak",
                              app / "resources" / "deep" / "er" / "other.asar.bak"};
  for (const fs::path& backup : backups)
    write_file(backup, "old " + arg(backup));
  write_file(app / "resources" / "app.asar", "new");
  const RunResult result = rollback(app);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> expected = {"INFO - Rolling back changes in: " + q(app)};
  for (const fs::path& backup : backups) {
    fs::path archive = backup;
    archive.replace_extension();
    EXPECT_EQ(read_file(archive), "old " + arg(backup));
    EXPECT_FALSE(fs::exists(backup));
    expected.push_back(restoring(backup));
  }
  expected.push_back("INFO - Rollback completed successfully");
  std::sort(expected.begin() + 1, expected.end() - 1);
  EXPECT_EQ(sorted_log(), expected);
}

TEST_F(RollbackTest, ATargetThatIsABackupRestoresOnlyThatFile) {
  write_file(app / "app.asar.bak", "old");
  write_file(app / "sub" / "app.asar.bak", "other");
  // With a backup file as target, only that file is restored. The first log line names the file,
  // and the backup in sub stays.
  const RunResult result = rollback(app / "app.asar.bak");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(app / "app.asar"), "old");
  EXPECT_EQ(read_file(app / "sub" / "app.asar.bak"), "other");
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Rolling back changes in: " + q(app / "app.asar.bak"),
                                      restoring(app / "app.asar.bak"),
                                      "INFO - Rollback completed successfully"}));
}

TEST_F(RollbackTest, NoBackupIsAnError) {
  write_file(dir / "only-archive" / "app.asar", "current");
  fs::create_directories(dir / "empty");
  // An absent path, an empty folder, a folder with only an archive, and the archive file itself
  // all fail alike: status 1, one log line, and the archive left as it was.
  const fs::path cases[] = {dir / "missing", dir / "empty", dir / "only-archive",
                            dir / "only-archive" / "app.asar"};
  for (const fs::path& target : cases) {
    SCOPED_TRACE(arg(target));
    const RunResult result = rollback(target);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, "Error: No backup files found in the application directory\n");
    EXPECT_EQ(log_messages(logs),
              std::vector<std::string>{"INFO - Rolling back changes in: " + q(target)});
  }
  EXPECT_EQ(read_file(dir / "only-archive" / "app.asar"), "current");
}

TEST_F(RollbackTest, AFailureStopsTheRollbackWhereItHappens) {
  for (const char* name : {"a", "b", "c"}) {
    write_file(app / name / "app.asar", std::string("new ") + name);
    write_file(app / name / "app.asar.bak", std::string("old ") + name);
  }
  // The walk takes the folders in the order of the system's listing: make the second one's
  // archive a folder, onto which no file can be copied.
  std::vector<fs::path> order;
  // Taking the order from directory_iterator assumes the tool walks the folders in that same
  // order; a, b and c may come back in any order.
  for (const auto& entry : fs::directory_iterator(app))
    order.push_back(entry.path());
  ASSERT_EQ(order.size(), 3u);
  fs::remove(order[1] / "app.asar");
  fs::create_directory(order[1] / "app.asar");

  const RunResult result = rollback(app);
  // The failure stops the run at once. The first folder is restored, the second keeps its backup
  // and the folder in its archive's place, the third is untouched, and no completion line is
  // logged.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(result.err.starts_with("Error: ")) << result.err;
  EXPECT_NE(result.err.find("(os error "), std::string::npos) << result.err;
  EXPECT_EQ(read_file(order[0] / "app.asar"), "old " + order[0].filename().string());
  EXPECT_FALSE(fs::exists(order[0] / "app.asar.bak"));
  EXPECT_TRUE(fs::is_directory(order[1] / "app.asar"));
  EXPECT_EQ(read_file(order[1] / "app.asar.bak"), "old " + order[1].filename().string());
  EXPECT_EQ(read_file(order[2] / "app.asar"), "new " + order[2].filename().string());
  EXPECT_EQ(read_file(order[2] / "app.asar.bak"), "old " + order[2].filename().string());
  EXPECT_EQ(log_messages(logs),
            (std::vector<std::string>{"INFO - Rolling back changes in: " + q(app),
                                      restoring(order[0] / "app.asar.bak"),
                                      restoring(order[1] / "app.asar.bak")}));
}

}  // namespace
}  // namespace quayline::test
